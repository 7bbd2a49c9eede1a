#!/usr/bin/env bash
# check-package.sh CPACK BUILD_DIR DEB_ARCH TRIPLET VERSION QT_MINIMUM PROGRAM... [-- OBJECT... [-- DOCUMENT...]]
# Builds the Debian package of BUILD_DIR with cpack in a scratch folder, unpacks
# it with dpkg -x, and checks it: exactly the programs in usr/bin, each an ELF
# program for DEB_ARCH, hardened, with its manual page in section 1; the object
# files under usr/lib/TRIPLET/NAME/, without debug information, each with its
# manual page in section 7; the relay's service; the documents (the README,
# whose every link to a file leads to one the package holds, the DOCUMENTs
# beside it, the copyright file with the MIT licence in Debian's
# machine-readable format, the changelog); and control fields naming the
# package, its architecture, the Qt libraries the programs need, all at
# version QT_MINIMUM or later, and what linking an object file needs.
set -euo pipefail
cpack=$1 build_dir=$2 arch=$3 triplet=$4 version=$5 qt_minimum=$6
shift 6
programs=() objects=() documents=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do programs+=("$1"); shift; done
[ $# -gt 0 ] && shift
while [ $# -gt 0 ] && [ "$1" != -- ]; do objects+=("$1"); shift; done
[ $# -gt 0 ] && shift
documents=("$@")

. "$(dirname "$0")/package-check-lib.sh"
build_package "$cpack" "$build_dir" atelier "$version" "$arch"

[ "$(field Package)" = atelier ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<<"$(field Maintainer)" \
    || fail "Maintainer is '$(field Maintainer)', not 'name <address>'"
# Linking an object file takes a C++ compiler, pkg-config (package pkgconf) and Qt Core's development files.
if [ ${#objects[@]} -gt 0 ]; then
    suggests=$(field Suggests)
    for package in g++ pkgconf qtbase5-dev; do
        tr ',|' '\n\n' <<<"$suggests" | sed 's/^ *//; s/[ (].*//' | grep -qxF "$package" \
            || fail "Suggests lacks $package: '$suggests'"
    done
fi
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

service=usr/lib/systemd/system/parloir.service
doc=usr/share/doc/atelier
fonts=usr/share/fontconfig/conf.avail/65-atelier-narrow.conf
fonts_link=etc/fonts/conf.d/65-atelier-narrow.conf
expected=("$service" "$doc/copyright" "$doc/changelog.gz" "$doc/README.md.gz" "$doc/raspberry-pi.md.gz" "$fonts" "$fonts_link")
for program in "${programs[@]}"; do expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz"); done
for object in "${objects[@]}"; do expected+=("usr/lib/$triplet/$object/$object.o" "usr/share/man/man7/$object.7.gz"); done
for document in "${documents[@]}"; do expected+=("$doc/$document"); done
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
    fail "the package does not hold exactly the programs, the object files, their manual pages, the service and the documents"
    diff <(echo "$wanted") <(echo "$actual") | sed 's/^/    /' || true
fi

# The narrow faces: the rules turned on by a link to the package's own file,
# and the package that carries the face they name.
[ "$(readlink "$root/$fonts_link")" = "/$fonts" ] \
    || fail "$fonts_link does not lead to /$fonts"
grep -q '<family>Ubuntu Condensed</family>' "$root/$fonts" 2>/dev/null \
    || fail "$fonts gives no face for Ubuntu Condensed"
grep -qE '(^|[ ,])fonts-paratype($|[ ,])' <<<"$(field Recommends)" \
    || fail "Recommends lacks fonts-paratype, which carries PT Sans Narrow"

# Every Qt library at the same minimum: the Qt release of the build.
qt_versions=$(grep -oE 'libqt5[a-z0-9-]+ \([^)]*\)' <<<"$depends" | sed 's/.*(\(.*\))/\1/' | sort -u)
[ "$qt_versions" = ">= $qt_minimum" ] \
    || fail "the Qt libraries are not all asked at >= $qt_minimum: $(echo $qt_versions)"

# The documents, as Debian lays them out.
if [ -f "$root/$doc/copyright" ]; then
    copyright=$root/$doc/copyright
    head -n1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        || fail "copyright is not in the machine-readable format"
    # The MIT licence is the one this format names Expat; every Files paragraph is under it.
    [ "$(sed -n 's/^License: *//p' "$copyright" | sort -u)" = Expat ] \
        || fail "copyright names other licences than Expat (MIT): $(sed -n 's/^License: *//p' "$copyright" | sort -u | tr '\n' ' ')"
    grep -q '^ Permission is hereby granted, free of charge' "$copyright" || fail "copyright lacks the licence's text"
fi
# Every link or picture of the installed README that names a file (not a web
# address, not one of its own sections) names one the package holds beside it.
if [ -f "$root/$doc/README.md.gz" ]; then
    while IFS= read -r target; do
        path=${target%%#*}
        [ -n "$path" ] || continue
        case $path in [a-z]*:*) continue ;; esac
        [ -f "$root/$doc/$path" ] || fail "the installed README points at $path, which the package does not hold"
    done < <(gzip -dc "$root/$doc/README.md.gz" | grep -oE '\]\([^)]*\)' | sed 's/^](//; s/)$//' | sort -u)
fi
if [ -f "$root/$doc/changelog.gz" ]; then
    first=$(gzip -dc "$root/$doc/changelog.gz" | head -n1)
    grep -q "^atelier ($version) [a-z]*; urgency=" <<<"$first" \
        || fail "the changelog does not start with version $version: '$first'"
fi
for page in "${programs[@]/%/.1}" "${objects[@]/%/.7}"; do
    name=${page%.*} file="$root/usr/share/man/man${page##*.}/$page.gz"
    [ -f "$file" ] || continue
    gzip -dc "$file" | grep -q "^$name \\\\- " \
        || fail "the manual page $page does not name $name"
done
if [ -f "$root/$service" ]; then
    for line in 'ExecStart=/usr/bin/parloir' 'Environment=QT_QPA_PLATFORM=offscreen' 'DynamicUser=yes' 'Restart=on-failure'; do
        grep -qx "$line" "$root/$service" || fail "parloir.service lacks $line"
    done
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
    readelf -lW "$file" | grep -q GNU_RELRO || fail "usr/bin/$program has no read-only relocations (relro)"
    readelf -dW "$file" | grep -qE 'FLAGS.*BIND_NOW' || fail "usr/bin/$program is not linked with -z now"
    # Every Qt library the program needs must come with the package's dependencies.
    for library in $(readelf -d "$file" | sed -n 's/.*Shared library: \[libQt5\([A-Za-z]*\)\.so\.5\]/\1/p'); do
        lower=$(echo "$library" | tr '[:upper:]' '[:lower:]')
        # Debian 13 renamed them for 64-bit time (libqt5core5t64, libqt5gui5t64...).
        [ "$lower" = core ] && package='libqt5core5(a|t64)' || package="libqt5${lower}5(t64)?"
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
    ! readelf -SW "$file" | grep -q ' \.debug_' || fail "$object.o still holds debug information"
done

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "atelier_${version}_${arch}.deb: ${#programs[@]} programs and ${#objects[@]} object files with their manual pages, service, documents and control fields as expected"
