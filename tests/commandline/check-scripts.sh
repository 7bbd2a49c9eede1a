#!/usr/bin/env bash
# check-scripts.sh SOURCE_DIR VERSION: every script of scripts/ (and demo/run)
# answers --help with its usage and --version with the package's VERSION, on
# standard output with status 0, and refuses an unknown option with status 2
# and a line naming it, each at once, before it installs, builds or starts
# anything (each gets 10 s, far more than an answer takes).
set -uo pipefail
source_dir=$1 version=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

scripts=("$source_dir/demo/run")
for script in "$source_dir"/scripts/*; do
    [ -f "$script" ] && [ -x "$script" ] && scripts+=("$script")
done
[ "${#scripts[@]}" -gt 10 ] || fail "only ${#scripts[@]} scripts found in $source_dir/scripts"

for script in "${scripts[@]}"; do
    name=$(basename "$(dirname "$script")")/$(basename "$script")
    status=0
    timeout 10 "$script" --help >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
    [ "$status" -eq 0 ] || fail "$name --help ended with status $status"
    head -n 1 "$scratch/out" | grep -q "^Usage: $name" \
        || fail "$name --help does not begin with its usage: $(head -n 1 "$scratch/out")"
    [ "$(wc -l <"$scratch/out")" -ge 3 ] || fail "$name --help says nothing of what it does"
    [ ! -s "$scratch/err" ] || fail "$name --help wrote on standard error: $(head -n 3 "$scratch/err")"

    status=0
    timeout 10 "$script" --version >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
    [ "$status" -eq 0 ] || fail "$name --version ended with status $status"
    [ "$(cat "$scratch/out")" = "$name (atelier) $version" ] \
        || fail "$name --version printed \"$(cat "$scratch/out")\", not \"$name (atelier) $version\""

    status=0
    timeout 10 "$script" --bogus >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
    [ "$status" -eq 2 ] || fail "$name --bogus ended with status $status, not 2"
    grep -q -- '--bogus' "$scratch/err" || fail "$name --bogus did not name the option on standard error"
    [ ! -s "$scratch/out" ] || fail "$name --bogus went on: $(head -n 3 "$scratch/out")"
done

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "${#scripts[@]} scripts answer --help and --version, and refuse an unknown option with status 2"
