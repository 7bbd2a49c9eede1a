#!/usr/bin/env bash
# check-demo-port-taken.sh SOURCE_DIR BUILD_DIR PARLOIR
# With port 50885 held by another relay, demo/run and scripts/demo must stop at
# once with status 1 and a line naming the port: no stage run, no client sent
# to a relay that is not the demo's, no folder left behind. scripts/demo must
# stop before it installs or builds anything: it runs here on a copy of the
# tree whose scripts/setup and scripts/build only note that they were called.
# DEMO_OWN_NETWORK=no keeps the demo on this network even as root.
set -uo pipefail
source_dir=$1 build_dir=$2 parloir=$3

scratch=$(mktemp -d)
relay=
cleanup() {
    [ -z "$relay" ] || { kill "$relay" 2>/dev/null; wait "$relay" 2>/dev/null; }
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Another relay holds the port.
mkdir -m 0700 "$scratch/runtime"
XDG_RUNTIME_DIR=$scratch/runtime QT_QPA_PLATFORM=offscreen "$parloir" >"$scratch/relay.log" 2>&1 &
relay=$!
for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/50885) 2>/dev/null && break
    sleep 0.1
done
(exec 3<>/dev/tcp/127.0.0.1/50885) 2>/dev/null || { echo "FAIL: the relay did not listen within 10 s"; exit 1; }

# A copy of the tree where installing and building only leave a mark.
copy=$scratch/tree
mkdir -p "$copy/scripts/lib" "$copy/demo"
cp "$source_dir/scripts/demo" "$copy/scripts/"
cp "$source_dir/scripts/lib/command-line.sh" "$copy/scripts/lib/"
cp -r "$source_dir/demo/." "$copy/demo/"
for stub in setup build; do
    printf '#!/bin/sh\necho called >"%s/%s-called"\nexit 1\n' "$scratch" "$stub" >"$copy/scripts/$stub"
    chmod +x "$copy/scripts/$stub"
done

# check NAME COMMAND...: runs COMMAND with the port taken and checks the refusal.
check() {
    local name=$1 status=0
    shift
    mkdir -p "$scratch/$name/tmp"
    DEMO_OWN_NETWORK=no BUILD_DIR=$build_dir DEMO_OUT=$scratch/$name/out TMPDIR=$scratch/$name/tmp \
        timeout 60 "$@" >"$scratch/$name/stdout" 2>"$scratch/$name/stderr" </dev/null || status=$?
    [ "$status" -eq 1 ] || fail "$name ended with status $status, not 1"
    grep -q 'port 50885 is already taken' "$scratch/$name/stderr" \
        || fail "$name did not say that port 50885 is taken"
    ! grep -q '^===' "$scratch/$name/stdout" || fail "$name ran a stage"
    [ ! -e "$scratch/$name/out" ] || fail "$name made its output folder"
    [ -z "$(ls -A "$scratch/$name/tmp")" ] || fail "$name left $(ls -A "$scratch/$name/tmp") in its temporary folder"
    if [ "$failures" -gt 0 ]; then
        echo "--- $name, standard output:"
        cat "$scratch/$name/stdout"
        echo "--- $name, standard error:"
        cat "$scratch/$name/stderr"
    fi
}

check demo-run "$source_dir/demo/run"
check scripts-demo "$copy/scripts/demo"
for stub in setup build; do
    [ ! -e "$scratch/$stub-called" ] || fail "scripts/demo ran scripts/$stub with the port taken"
done
kill -0 "$relay" 2>/dev/null || fail "the relay holding the port ended during the test"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "demo/run and scripts/demo refuse a taken port at once, with status 1, leaving nothing behind"
