#!/usr/bin/env bash
# Tavro under Xvfb driven by real input events: the window's title, Enter and Escape leave it
# open, and a PC file sent with DOWN lands on the player's FAT image byte for byte.
# Usage: xdotool_end_to_end.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
. "$(dirname "$0")/script_test_setup.sh" xdotool

use_test_machine "$source"
"$build/bin/tavroctl" sim attach >/dev/null
image="$(ls "$TAVRO_SYSTEM_ROOT"/usb/*/flash.img)"
head -c 150000 /dev/urandom > "$HOME/Desktop/tune.mp3"
mkdir -p "$HOME/Desktop/Drag"
head -c 90000 /dev/urandom > "$HOME/Desktop/Drag/clip.mp3"
head -c 70000 /dev/urandom > "$work/song9.mp3"
mcopy -i "$image" "$work/song9.mp3" ::SONG9.MP3

# A display of our own.
. "$source"/scripts/private-xvfb.sh
start_private_xvfb

"$build/bin/Tavro" >"$work/tavro.log" 2>&1 &
tavro_pid=$!
window="$(timeout 30 xdotool search --sync --name '^Quendra Mp3$' | head -1)" ||
    fail "no main window"
[ "$(xdotool getwindowname "$window")" = "Quendra Mp3" ] || fail "title"
sleep 0.5

# Positions inside the window (pixels of the template converted with the font's base units).
eval "$(xdotool getwindowgeometry --shell "$window")"
click() { xdotool mousemove "$((X + $1))" "$((Y + $2))" click 1; sleep 0.4; }
# Drags with the left button from one position to another in a few steps.
drag() {
    xdotool mousemove "$((X + $1))" "$((Y + $2))" mousedown 1
    sleep 0.2
    for step in 1 2 3 4 5 6; do
        xdotool mousemove "$((X + $1 + ($3 - $1) * step / 6))" "$((Y + $2 + ($4 - $2) * step / 6))"
        sleep 0.1
    done
    xdotool mouseup 1
    sleep 0.5
}

# Waits for NAME to appear on the player's flash and compares it with the PC file it came from.
expect_on_player() {
    for _ in $(seq 100); do
        mdir -b -i "$image" :: 2>/dev/null | grep -qi "$1" && break
        sleep 0.2
    done
    sleep 1
    mcopy -n -i "$image" "::$1" "$work/back-$1" || fail "$1 is not on the player"
    cmp "$2" "$work/back-$1" || fail "the player's copy of $1 differs"
}

click 620 425   # the dialog's background takes the keys
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key Return
xdotool key Escape
sleep 0.5
kill -0 "$tavro_pid" 2>/dev/null || fail "Enter or Escape closed the window"
xdotool getwindowname "$window" >/dev/null || fail "window gone after Enter/Escape"

click 70 70     # the desktop folder in the tree
click 40 238    # the first row of the PC list: tune.mp3
click 361 178   # DOWN
expect_on_player tune.mp3 "$HOME/Desktop/tune.mp3"
kill -0 "$tavro_pid" 2>/dev/null || fail "Tavro ended"

# A PC file dragged onto the device list lands on the player.
click 25 70     # expand the desktop folder
click 90 88     # its sub-folder Drag
drag 40 238 480 200
expect_on_player clip.mp3 "$HOME/Desktop/Drag/clip.mp3"

# A player file dragged onto a folder of the tree lands in that folder.
click 480 99    # the first row of the device list: SONG9.MP3
drag 480 99 70 70
landed=""
for _ in $(seq 100); do
    landed="$(find "$HOME/Desktop" -maxdepth 1 -name 'SONG9*' | head -1)"
    [ -n "$landed" ] && break
    sleep 0.2
done
[ -n "$landed" ] || fail "SONG9 did not land in the desktop folder"
sleep 1
cmp "$work/song9.mp3" "$landed" || fail "the uploaded copy differs"
kill -0 "$tavro_pid" 2>/dev/null || fail "Tavro ended"
echo "PASS"
