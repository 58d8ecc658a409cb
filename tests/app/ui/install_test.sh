#!/usr/bin/env bash
# Installs into a temporary prefix, then runs the installed programs from another folder with no
# help from the environment: tavroctl lists the player, Tavro shows its window under Xvfb; the
# desktop entry validates and the icon is in the hicolor theme.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/tavro-install-XXXXXX")"
xvfb_pid=""
tavro_pid=""
cleanup() {
    [ -n "$tavro_pid" ] && kill "$tavro_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/Tavro bin/tavroctl bin/tolv lib/libTransform.so lib/libVelloc.so \
            share/applications/Tavro.desktop share/icons/hicolor/32x32/apps/tavro.png \
            share/icons/hicolor/128x128/apps/tavro.png; do
    [ -e "$prefix/$file" ] || fail "$file not installed"
done
desktop-file-validate "$prefix/share/applications/Tavro.desktop" || fail "desktop entry"
[ "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/128x128/apps/tavro.png")" = "128x128" ] ||
    fail "icon size"

export ASAN_OPTIONS=detect_leaks=0
export TAVRO_SYSTEM_ROOT="$work/system"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
unset LD_LIBRARY_PATH
mkdir -p "$TAVRO_SYSTEM_ROOT/windows/inf" "$HOME/Desktop" "$XDG_RUNTIME_DIR" "$work/elsewhere"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$source/driver/Velloc.inf" "$TAVRO_SYSTEM_ROOT/windows/inf/"
cd "$work/elsewhere"
"$prefix/bin/tavroctl" sim attach >/dev/null
listing="$("$prefix/bin/tavroctl" list)" || fail "tavroctl list: $listing"
echo "$listing" | head -1 | grep -q "Flash Free Mem:" || fail "tavroctl list: $listing"
# The codec library is found from the install tree.
sox -n -r 8000 -c 1 -b 16 "$work/tone.wav" synth 0.5 sine 440
"$prefix/bin/tolv" encode --format 3200 "$work/tone.wav" "$work/tone.rec" ||
    fail "tolv from the install tree"

. "$source"/scripts/private-xvfb.sh
start_private_xvfb
"$prefix/bin/Tavro" >"$work/tavro.log" 2>&1 &
tavro_pid=$!
timeout 30 xdotool search --sync --name '^Quendra Mp3$' >/dev/null || fail "no window"
kill -0 "$tavro_pid" || fail "Tavro ended"
echo "PASS"
