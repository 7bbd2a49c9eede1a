#!/usr/bin/env bash
# check-service.sh UNIT PROGRAM
# (UNIT: the unit's template, whose ExecStart the install fills in.)
# Checks the unit file as systemd reads it (systemd-analyze verify), with its
# ExecStart pointed at PROGRAM, the relay of this build. systemd only warns about
# a key it does not know, or a value it cannot parse, and still exits with 0:
# any word from it fails the test.
set -euo pipefail
unit=$1 program=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

grep -q '^ExecStart=.*/parloir$' "$unit" || { echo "FAIL: $unit does not start parloir"; exit 1; }
sed "s|^ExecStart=.*|ExecStart=$program|" "$unit" >"$scratch/parloir.service"
# The manual page that Documentation= names comes with the package, not the build.
if ! systemd-analyze verify --man=no "$scratch/parloir.service" >"$scratch/out" 2>&1 || [ -s "$scratch/out" ]; then
    cat "$scratch/out"
    echo "FAIL: systemd-analyze verify does not accept parloir.service"
    exit 1
fi
echo "parloir.service: systemd-analyze verify accepts it"
