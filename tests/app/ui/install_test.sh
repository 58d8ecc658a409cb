#!/usr/bin/env bash
# Installs into a temporary prefix, then runs the installed programs from another folder with no
# help from the environment: every program answers --help, tavroctl lists the player, Drovane
# installs the driver from the INF beside it, Tavro shows its window under Xvfb; the desktop
# entry validates and the icons are in the hicolor theme.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR BIN_DIR LIB_DIR DATA_DIR (the last three relative
# to the prefix)
set -euo pipefail
build="$1"
source="$2"
bin="$3"
lib="$4"
data="$5"
. "$(dirname "$0")/script_test_setup.sh" install

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
programs="Tavro tavroctl tolv Drovane glyphcast"
libraries="Transform Velloc Glyphcast platform_user platform_devices platform_kernel platform_gdi
           platform_setup platform_driver_update
           platform_machine player"
expected="$bin/vt316.inf lib/udev/rules.d/70-tavro-player.rules $data/applications/Tavro.desktop
          $data/icons/hicolor/32x32/apps/tavro.png $data/icons/hicolor/128x128/apps/tavro.png"
for program in $programs; do expected="$expected $bin/$program"; done
for library in $libraries; do expected="$expected $lib/lib$library.so"; done
for file in $expected; do
    [ -f "$prefix/$file" ] || fail "$file not installed"
done
# Nothing is installed that the list above does not name.
installed="$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)"
listed="$(for file in $expected; do echo "$file"; done | sort)"
[ "$installed" = "$listed" ] || fail "installed files differ: $(diff <(echo "$listed") <(echo "$installed") || true)"
cmp -s "$source/driver/Velloc.inf" "$prefix/$bin/vt316.inf" || fail "vt316.inf is not the driver's INF"
desktop-file-validate "$prefix/$data/applications/Tavro.desktop" || fail "desktop entry"
[ "$(identify -format '%wx%h' "$prefix/$data/icons/hicolor/128x128/apps/tavro.png")" = "128x128" ] ||
    fail "icon size"

use_test_machine "$source"
unset LD_LIBRARY_PATH
mkdir -p "$work/elsewhere"
cd "$work/elsewhere"
for program in $programs; do
    help="$("$prefix/$bin/$program" --help)" || fail "$program --help"
    [ -n "$help" ] || fail "$program --help printed nothing"
done
# The machine set up from the install tree: Drovane installs vt316.inf from beside it.
rm "$TAVRO_SYSTEM_ROOT/windows/inf/Velloc.inf"
"$source/scripts/setup-machine.sh" "$(dirname "$prefix/$bin")" >/dev/null || fail "setup-machine.sh"
cmp -s "$prefix/$bin/vt316.inf" "$TAVRO_SYSTEM_ROOT/windows/inf/vt316.inf" || fail "Drovane"
listing="$("$prefix/$bin/tavroctl" list)" || fail "tavroctl list: $listing"
echo "$listing" | head -1 | grep -q "Flash Free Mem:" || fail "tavroctl list: $listing"
echo "$listing" | grep -q "memo.rec" || fail "tavroctl list: $listing"
# The codec library is found from the install tree.
sox -n -r 8000 -c 1 -b 16 "$work/tone.wav" synth 0.5 sine 440
"$prefix/$bin/tolv" encode --format 3200 "$work/tone.wav" "$work/tone.rec" ||
    fail "tolv from the install tree"

. "$source"/scripts/private-xvfb.sh
start_private_xvfb
"$prefix/$bin/Tavro" >"$work/tavro.log" 2>&1 &
tavro_pid=$!
wait_for_window --name '^Quendra Mp3$' >/dev/null || fail "no window"
kill -0 "$tavro_pid" || fail "Tavro ended"
echo "PASS"
