#!/usr/bin/env bash
# check-package.sh CPACK BUILD_DIR DEB_ARCH TRIPLET VERSION PROGRAM... [-- OBJECT...]
# Builds the Debian package of BUILD_DIR with cpack in a scratch folder, unpacks
# it with dpkg -x, and checks it: exactly the programs in usr/bin and the object
# files under usr/lib/TRIPLET/NAME/, each an ELF file for DEB_ARCH, and control
# fields naming the package, its architecture and the Qt libraries the programs need.
set -euo pipefail
cpack=$1 build_dir=$2 arch=$3 triplet=$4 version=$5
shift 5
programs=() objects=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do programs+=("$1"); shift; done
[ $# -gt 0 ] && shift
objects=("$@")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack did not build the package"
    exit 1
fi
deb="$scratch/out/atelier_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
    ls "$scratch/out"
    echo "FAIL: no $(basename "$deb")"
    exit 1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = atelier ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
echo "Depends: $depends"

case $arch in
    amd64) machine='Advanced Micro Devices X86-64' ;;
    armhf) machine='ARM' ;;
    arm64) machine='AArch64' ;;
    *) machine='' ;;
esac

root="$scratch/root"
dpkg -x "$deb" "$root"

expected=()
for program in "${programs[@]}"; do expected+=("usr/bin/$program"); done
for object in "${objects[@]}"; do expected+=("usr/lib/$triplet/$object/$object.o"); done
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | grep -v '^usr/share/doc/' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
    fail "the package holds other files than the deliverables"
    diff <(echo "$wanted") <(echo "$actual") | sed 's/^/    /' || true
fi

elf_field() { readelf -h "$1" 2>/dev/null | sed -n "s/^ *$2: *//p"; }
for program in "${programs[@]}"; do
    file="$root/usr/bin/$program"
    [ -f "$file" ] || continue
    [ -x "$file" ] || fail "usr/bin/$program is not executable"
    case $(elf_field "$file" Type) in
        EXEC*|DYN*) ;;
        *) fail "usr/bin/$program is not an ELF program" ;;
    esac
    [ -z "$machine" ] || [ "$(elf_field "$file" Machine)" = "$machine" ] \
        || fail "usr/bin/$program is built for '$(elf_field "$file" Machine)', not $machine"
    # Every Qt library the program needs must come with the package's dependencies.
    for library in $(readelf -d "$file" | sed -n 's/.*Shared library: \[libQt5\([A-Za-z]*\)\.so\.5\]/\1/p'); do
        lower=$(echo "$library" | tr '[:upper:]' '[:lower:]')
        [ "$lower" = core ] && package=libqt5core5a || package="libqt5${lower}5"
        grep -qE "(^|[ ,|])$package( |,|$)" <<<"$depends" \
            || fail "usr/bin/$program needs libQt5$library but Depends lacks $package"
    done
done
for object in "${objects[@]}"; do
    file="$root/usr/lib/$triplet/$object/$object.o"
    [ -f "$file" ] || continue
    case $(elf_field "$file" Type) in
        REL*) ;;
        *) fail "$object.o is not a relocatable object file" ;;
    esac
    [ -z "$machine" ] || [ "$(elf_field "$file" Machine)" = "$machine" ] \
        || fail "$object.o is built for '$(elf_field "$file" Machine)', not $machine"
    readelf -s "$file" | grep -qE ' GLOBAL +DEFAULT +[0-9]+ main$' \
        || fail "$object.o does not define main"
done

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "atelier_${version}_${arch}.deb: ${#programs[@]} programs, ${#objects[@]} object files, control fields as expected"
