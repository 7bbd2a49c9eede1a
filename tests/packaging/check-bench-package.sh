#!/usr/bin/env bash
# check-bench-package.sh DEB DEB_ARCH TRIPLET VERSION QT_MINIMUM RUN
# Unpacks the Debian package atelier-bench DEB (scripts/package runs this on
# each one it builds) with dpkg -x and checks it: exactly benchrun, its helper and
# libraries under usr/lib/TRIPLET/atelier, its manual page and documents;
# control fields naming it, its architecture, Qt at QT_MINIMUM or later, and
# atelier as a recommendation. With RUN set to yes (a package this machine runs), the unpacked
# benchrun then runs a command through the unpacked helper, with the unpacked
# I2C library: it finds its files in the installed layout, not in the build tree.
set -euo pipefail
deb=$1 arch=$2 triplet=$3 version=$4 qt_minimum=$5 run=$6

. "$(dirname "$0")/package-check-lib.sh"

[ "$(field Package)" = atelier-bench ] || fail "Package is '$(field Package)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)', not $arch"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Recommends)" = atelier ] || fail "Recommends is '$(field Recommends)', not atelier"
[ "$(field Description | head -n 1)" = "simulated board to run the atelier programs on a PC" ] \
    || fail "the summary is '$(field Description | head -n 1)'"
depends=$(field Depends)
echo "Depends: $depends"
for library in 'libqt5core5(a|t64)' 'libqt5gui5(t64)?'; do
    grep -qE "(^|[ ,|])$library \\(>= $qt_minimum\\)" <<<"$depends" \
        || fail "Depends lacks $library (>= $qt_minimum)"
done

root="$scratch/root"
dpkg -x "$deb" "$root"
folder=usr/lib/$triplet/atelier
doc=usr/share/doc/atelier-bench
expected=(usr/bin/benchrun "$folder/bench-nsexec" "$folder/libbench-i2c.so" "$folder/libbench-clock.so"
    usr/share/man/man1/benchrun.1.gz "$doc/copyright" "$doc/changelog.Debian.gz")
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$wanted" ]; then
    fail "the package does not hold exactly benchrun, its helper and libraries, its manual page and documents"
    diff <(echo "$wanted") <(echo "$actual") | sed 's/^/    /' || true
fi
first=$(gzip -dc "$root/$doc/changelog.Debian.gz" | head -n1)
grep -q "^atelier ($version) [a-z]*; urgency=" <<<"$first" \
    || fail "the changelog does not start with atelier $version: '$first'"
gzip -dc "$root/usr/share/man/man1/benchrun.1.gz" | grep -q '^benchrun \\- ' \
    || fail "the manual page does not name benchrun"
for program in usr/bin/benchrun "$folder/bench-nsexec"; do
    [ -x "$root/$program" ] || fail "$program is not executable"
done

if [ "$run" = yes ]; then
    # The variables the program gets show which library it was given; the
    # record shows which line the helper gave it.
    if "$root/usr/bin/benchrun" --lcd --record "$scratch/record" -- \
        sh -c 'echo "$LD_PRELOAD"; [ -c /dev/ttyS0 ] && echo line' >"$scratch/out.txt" 2>"$scratch/err.txt"; then
        printf '%s\nline\n' "$root/$folder/libbench-i2c.so" >"$scratch/wanted.txt"
        cmp -s "$scratch/wanted.txt" "$scratch/out.txt" \
            || fail "through the unpacked benchrun, the program printed '$(cat "$scratch/out.txt")', not '$(cat "$scratch/wanted.txt")'"
    else
        fail "the unpacked benchrun could not run a program: $(cat "$scratch/err.txt")"
    fi
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "atelier-bench_${version}_${arch}.deb: benchrun, its helper and libraries, manual page and documents, control fields as expected$([ "$run" = yes ] && echo ", and it runs from the installed layout")"
