#!/usr/bin/env bash
# Every C++ file of the source tree is laid out as the tree's .clang-format says (the tracked
# files of a git checkout; every .cpp and .h under the tree otherwise).
# Usage: format_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files="$(git ls-files -- '*.cpp' '*.h')"
else
    files="$(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)"
fi
[ -n "$files" ] || { echo "FAIL: no C++ files found" >&2; exit 1; }
echo "$files" | xargs clang-format --dry-run --Werror
echo "PASS: $(echo "$files" | wc -l) files"
