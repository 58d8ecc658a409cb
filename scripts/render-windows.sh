#!/usr/bin/env bash
# Renders every window of Tavro to PNG files for review, decorated by a window manager (openbox)
# on a private Xvfb display.
# Usage: scripts/render-windows.sh [OUTPUT_FOLDER]   (default: build/windows)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVRO_BUILD_DIR:-$here/build}"
out="${1:-$build/windows}"
cmake --build "$build" --target tavro_render_windows Velloc >/dev/null

xvfb_pid=""
wm_pid=""
cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT
. "$here"/scripts/private-xvfb.sh
start_private_xvfb
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
    xdotool get_num_desktops >/dev/null 2>&1 && break
    sleep 0.1
done
QT_QPA_PLATFORM=xcb LSAN_OPTIONS="suppressions=$here/tests/lsan-qt.supp:print_suppressions=0" \
    "$build/bin/tavro_render_windows" "$out"
