#!/usr/bin/env bash
# check-source-install.sh CMAKE BUILD_DIR PREFIX
# Installs BUILD_DIR (configured for PREFIX) with DESTDIR into a scratch folder,
# as a user building from source does, and checks that what the install leaves
# is whole under that prefix: the relay's unit starts the program the install
# put there, and the link that turns the font rules on leads to the rules the
# install put there (an absolute link is read as the installed system reads
# it, a relative one from the link's own folder).
set -euo pipefail
cmake=$1 build_dir=$2 prefix=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

destdir=$scratch/root
if ! DESTDIR=$destdir "$cmake" --install "$build_dir" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    echo "FAIL: cmake --install did not install $build_dir"
    exit 1
fi

unit=$(find "$destdir" -name parloir.service -path '*/systemd/system/*' | head -n 1)
if [ -z "$unit" ]; then
    fail "no parloir.service installed under $prefix"
else
    execstart=$(sed -n 's/^ExecStart=//p' "$unit")
    [ "$execstart" = "$prefix/bin/parloir" ] || fail "parloir.service starts '$execstart', not $prefix/bin/parloir"
    [ -x "$destdir$execstart" ] || fail "parloir.service starts $execstart, which the install did not put there"
fi

link=$destdir/etc/fonts/conf.d/65-atelier-narrow.conf
if [ ! -L "$link" ]; then
    fail "no link etc/fonts/conf.d/65-atelier-narrow.conf"
else
    target=$(readlink "$link")
    case $target in
        /*) rules=$destdir$target ;;
        *) rules=$(dirname "$link")/$target ;;
    esac
    [ -f "$rules" ] || fail "etc/fonts/conf.d/65-atelier-narrow.conf leads to $target, which the install did not put there"
    [ -f "$destdir$prefix/share/fontconfig/conf.avail/65-atelier-narrow.conf" ] \
        || fail "the font rules are not under $prefix/share/fontconfig/conf.avail"
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "installed under $prefix: parloir.service starts $execstart, the font rules' link leads to $target"
