#!/usr/bin/env bash
# Makes the Debian roots of the package, board and bench package steps current
# without testing anything (each of those scripts with its roots-only option),
# the board roots beside the others. Run by scripts/test in the background while
# it builds; fails when any of them failed. Needs root.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
status=0
"$top/scripts/test-board" --roots-only &
board=$!
"$top/scripts/package" --chroots-only || status=1
"$top/scripts/test-bench-package" --roots-only || status=1
wait "$board" || status=1
exit "$status"
