#!/usr/bin/env bash
# Installs into a temporary prefix, then runs the installed programs from another folder with no
# help from the environment: tavroctl lists the player, Tavro shows its window under Xvfb; the
# desktop entry validates and the icon is in the hicolor theme.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
. "$(dirname "$0")/script_test_setup.sh" install

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/Tavro bin/tavroctl bin/tolv lib/libTransform.so lib/libVelloc.so \
            share/applications/Tavro.desktop share/icons/hicolor/32x32/apps/tavro.png \
            share/icons/hicolor/128x128/apps/tavro.png lib/udev/rules.d/70-tavro-player.rules; do
    [ -e "$prefix/$file" ] || fail "$file not installed"
done
desktop-file-validate "$prefix/share/applications/Tavro.desktop" || fail "desktop entry"
[ "$(identify -format '%wx%h' "$prefix/share/icons/hicolor/128x128/apps/tavro.png")" = "128x128" ] ||
    fail "icon size"

use_test_machine "$source"
unset LD_LIBRARY_PATH
mkdir -p "$work/elsewhere"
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
