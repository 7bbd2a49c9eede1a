#!/usr/bin/env bash
# Configures a copy of the source tree that lacks one deliverable folder and
# checks that the configuration stops and names it.
#   missing-deliverable.sh SOURCE-DIR DELIVERABLE
# The copy is a folder of symbolic links to the tree's top-level entries.
set -euo pipefail
source_dir=$1
missing=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/source"
for entry in "$source_dir"/* "$source_dir"/.clang-format; do
    name=$(basename "$entry")
    case "$name" in
        "$missing" | build*) ;;
        *) ln -s "$entry" "$work/source/$name" ;;
    esac
done

if cmake -S "$work/source" -B "$work/build" -DATELIER_BUILD_TESTS=OFF >"$work/log" 2>&1; then
    echo "configured without $missing/"
    exit 1
fi
if ! grep -q "The deliverable $missing is missing" "$work/log"; then
    echo "the configuration failed, but not for the missing $missing/:"
    cat "$work/log"
    exit 1
fi
echo "the configuration stops without $missing/"
