#!/usr/bin/env bash
# Renders every window of Tavro to PNG files for review.
# Usage: scripts/render-windows.sh [OUTPUT_FOLDER]   (default: build/windows)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVRO_BUILD_DIR:-$here/build}"
out="${1:-$build/windows}"
cmake --build "$build" --target tavro_render_windows Velloc >/dev/null
QT_QPA_PLATFORM=offscreen LSAN_OPTIONS="suppressions=$here/tests/lsan-qt.supp:print_suppressions=0" \
    "$build/bin/tavro_render_windows" "$out"
