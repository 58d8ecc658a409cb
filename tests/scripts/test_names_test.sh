#!/usr/bin/env bash
# Every test of the build is listed under a readable name: no case named by the raw bytes of its
# parameter ("56-byte object <80-74 ...>") or by gtest's "GetParam() = ..." remark.
# Usage: test_names_test.sh BUILD_DIR
set -euo pipefail
listing="$(ctest --test-dir "$1" -N)"
count="$(echo "$listing" | grep -c 'Test *#' || true)"
[ "$count" -gt 0 ] || { echo "FAIL: ctest -N lists no tests" >&2; exit 1; }
if unreadable="$(echo "$listing" | grep -E -e '-byte object|GetParam\(\)')"; then
    echo "FAIL: tests named by their parameter's bytes:" >&2
    echo "$unreadable" >&2
    exit 1
fi
echo "PASS: $count test names"
