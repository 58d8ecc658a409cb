#!/usr/bin/env bash
# Tavro under Xvfb and a window manager (openbox), driven by real input events. Three sessions:
#  1. umask 022: the title, Enter and Escape leave the window open, DOWN and drags both ways move
#     files byte for byte, a file brought to the PC gets mode 644, the window resizes to 1200x900
#     and works at that size, EXIT ends with status 0.
#  2. umask 077, a medium with 500 files: sorted by size the 500th file is on top and a drag of it
#     brings that file, with mode 600.
#  3. a slow bus: the wait window of an UP minimised takes the main window along and comes back
#     with it; the player is pulled during the UP; at most one message, no staging file left,
#     EXIT ends with status 0.
# Controls are found by their place in the dialog template (tavro_window_layout); the test waits
# for windows and files, never for the clock.
# Usage: xdotool_end_to_end.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
. "$(dirname "$0")/script_test_setup.sh" xdotool

use_test_machine "$source"
desktop="$HOME/Desktop"

# new_machine NAME: a fresh simulated machine with the driver installed and one player attached;
# image is its flash image.
new_machine() {
    export TAVRO_SYSTEM_ROOT="$work/$1"
    mkdir -p "$TAVRO_SYSTEM_ROOT/windows/inf"
    cp "$source/driver/Velloc.inf" "$TAVRO_SYSTEM_ROOT/windows/inf/"
    "$build/bin/tavroctl" sim attach >/dev/null
    image="$(ls "$TAVRO_SYSTEM_ROOT"/usb/*/flash.img)"
}

# A display of our own with a window manager on it.
. "$source"/scripts/private-xvfb.sh
start_private_xvfb
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
until_true 100 xdotool get_num_desktops >/dev/null 2>&1 || fail "openbox did not start"

# layout [WIDTH HEIGHT]: control_ID="x y w h" and the row heights of the window at that size.
layout() {
    eval "$(QT_QPA_PLATFORM=offscreen "$build/bin/tavro_window_layout" "$@" 2>/dev/null)"
}

# start_tavro: starts Tavro and waits for its main window.
start_tavro() {
    "$build/bin/Tavro" >"$work/tavro.log" 2>&1 &
    tavro_pid=$!
    window="$(wait_for_window --onlyvisible --name '^Quendra Mp3$')" || fail "no main window"
    xdotool windowactivate --sync "$window" 2>/dev/null || true
}

# Windows of Tavro shown now besides the main window (wait windows, message boxes, dialogs).
other_windows() {
    local found
    found="$(search_windows --onlyvisible --pid "$tavro_pid")" || return 1
    printf '%s\n' "$found" | grep -vx -e "$window" -e '' || true
}
no_other_window() {
    local others
    others="$(other_windows)" || return 1
    [ -z "$others" ]
}
# Waits until the jobs and dialogs of a command are over.
wait_idle() { until_true 600 no_other_window || fail "a window of Tavro stays open"; }

# Positions in the window's client area: a point inside a control, its centre, a row of a list
# (0-based).
point_in() {
    local id="$1" dx="$2" dy="$3" rect
    eval "rect=(\$control_$id)"
    echo "$((rect[0] + dx)) $((rect[1] + dy))"
}
centre_of() {
    local rect
    eval "rect=(\$control_$1)"
    echo "$((rect[0] + rect[2] / 2)) $((rect[1] + rect[3] / 2))"
}
row_of() { point_in "$1" 30 "$((2 + list_header_height + list_row_height * $2 + list_row_height / 2))"; }
tree_row() { point_in 1002 40 "$((2 + tree_row_height * $1 + tree_row_height / 2))"; }
move_to() { xdotool mousemove --window "$window" $1; }
click_at() { move_to "$1" && xdotool click 1; }
# drag FROM TO: a drag with the left button in a few steps.
drag() {
    local from=($1) to=($2)
    move_to "$1"
    xdotool mousedown 1
    for step in 1 2 3 4 5 6; do
        move_to "$((from[0] + (to[0] - from[0]) * step / 6)) $((from[1] + (to[1] - from[1]) * step / 6))"
    done
    xdotool mouseup 1
}

on_player() { mdir -b -i "$image" :: 2>/dev/null | grep -qi "$1"; }
# Waits for NAME on the player's flash and the job's end, and compares it with its PC file.
expect_on_player() {
    until_true 600 on_player "$1" || fail "$1 is not on the player"
    wait_idle
    mcopy -n -i "$image" "::$1" "$work/back-$1" || fail "$1 cannot be read back"
    cmp "$2" "$work/back-$1" || fail "the player's copy of $1 differs"
}
# expect_on_pc BASE FILE MODE: a file whose name begins with BASE lands in the desktop folder as
# a copy of FILE with MODE.
landed() { find "$desktop" -maxdepth 1 -type f -name "$1*" | head -1; }
has_landed() { [ -n "$(landed "$1")" ]; }
expect_on_pc() {
    until_true 600 has_landed "$1" || fail "$1 did not land in the desktop folder"
    wait_idle
    local file
    file="$(landed "$1")"
    cmp "$2" "$file" || fail "the uploaded copy of $1 differs"
    [ "$(stat -c %a "$file")" = "$3" ] || fail "$1 has mode $(stat -c %a "$file")"
}
# Clicks EXIT and expects Tavro to end with status 0.
exit_tavro() {
    click_at "$(centre_of 1011)"
    local status=0
    until_true 300 bash -c "! kill -0 $tavro_pid 2>/dev/null" || fail "EXIT did not end Tavro"
    wait "$tavro_pid" || status=$?
    tavro_pid=""
    [ "$status" -eq 0 ] || fail "Tavro ended with status $status: $(cat "$work/tavro.log")"
}

# ---- 1. umask 022 --------------------------------------------------------------------------
new_machine system-1
head -c 150000 /dev/urandom >"$desktop/tune.mp3"
mkdir -p "$desktop/Drag"
head -c 90000 /dev/urandom >"$desktop/Drag/clip.mp3"
head -c 70000 /dev/urandom >"$work/song9.mp3"
mcopy -i "$image" "$work/song9.mp3" ::SONG9.MP3
umask 022
layout
start_tavro
[ "$(xdotool getwindowname "$window")" = "Quendra Mp3" ] || fail "title"

click_at "$(centre_of 1000)"   # the dialog's background takes the keys
xdotool key Return Escape
kill -0 "$tavro_pid" 2>/dev/null || fail "Enter or Escape closed the window"
no_other_window || fail "Enter or Escape opened a window"

click_at "$(tree_row 1)"    # the desktop folder
click_at "$(row_of 1003 0)" # the first PC file: tune.mp3
click_at "$(centre_of 1009)" # DOWN
expect_on_player tune.mp3 "$desktop/tune.mp3"

# A PC file dragged onto the device list lands on the player.
click_at "$(tree_row 1)"      # the desktop folder again: the tree takes the keys
xdotool key Right Down        # expands it and goes to its sub-folder Drag
drag "$(row_of 1003 0)" "$(centre_of 1004)"
expect_on_player clip.mp3 "$desktop/Drag/clip.mp3"

# A player file dragged onto a folder of the tree lands there, with the mode of a new file.
# (a press on the row selects it; a click before it would make the press a double click)
drag "$(row_of 1004 0)" "$(tree_row 1)"
expect_on_pc SONG9 "$work/song9.mp3" 644

# At 1200x900 the controls lie where the layout of that size has them: DOWN of a PC file works.
xdotool windowsize --sync "$window" 1200 900
has_size() {
    local WIDTH HEIGHT X Y SCREEN WINDOW
    eval "$(xdotool getwindowgeometry --shell "$window")"
    [ "$WIDTH" = 1200 ] && [ "$HEIGHT" = 900 ]
}
until_true 100 has_size || fail "the window did not take 1200x900"
layout 1200 900
head -c 40000 /dev/urandom >"$desktop/Drag/AAresized.mp3"
click_at "$(tree_row 2)"
click_at "$(row_of 1003 0)"
click_at "$(centre_of 1009)"
expect_on_player AAresized.mp3 "$desktop/Drag/AAresized.mp3"
exit_tavro

# ---- 2. umask 077, a medium with 500 files ---------------------------------------------------
new_machine system-2
rm -f "$desktop"/*.mp3 "$desktop"/*.MP3
mkdir -p "$work/many"
for i in $(seq 500); do head -c "$((i * 10))" /dev/urandom >"$work/many/F$i.MP3"; done
mcopy -i "$image" "$work"/many/*.MP3 ::
umask 077
layout
start_tavro
# Two clicks on the size header: largest first.
size_header="$(point_in 1004 "$((device_size_header_x + 10))" 10)"
click_at "$size_header"
click_at "$size_header"
drag "$(row_of 1004 0)" "$(tree_row 1)"
expect_on_pc "F500." "$work/many/F500.MP3" 600
exit_tavro
umask 022

# ---- 3. the player pulled during an UP on a slow bus ----------------------------------------
new_machine system-3
head -c 3000000 /dev/urandom >"$work/long.mp3"
mcopy -i "$image" "$work/long.mp3" ::LONG.MP3
"$build/bin/tavroctl" sim speed 200000 >/dev/null
rm -rf "$desktop"/*
layout
start_tavro
click_at "$(tree_row 1)"
click_at "$(row_of 1004 0)"
click_at "$(centre_of 1008)" # UP: the save dialog opens in the desktop folder with the name
# The save dialog is known as the active window with its title (a search by name also returns
# the main window). Enter given before the dialog took the focus is lost, so it is given again
# while the dialog stays.
save_active() { [[ "$(xdotool getactivewindow getwindowname 2>/dev/null)" == Save* ]]; }
save_left() { ! save_active; }
enter_in_save() {
    save_active || return 0
    xdotool key Return
    until_true 20 save_left
}
until_true 300 save_active || fail "no save dialog"
until_true 30 enter_in_save || fail "the save dialog did not take Enter"
wait_window="$(wait_for_window --onlyvisible --name '^Data is being upload to PC...$')" ||
    fail "no wait window"
# openbox draws a minimise button on every dialog: minimising the wait window takes the main
# window it blocks along, and the main window brought back brings it back with the keyboard.
xdotool windowminimize "$wait_window"
# no_window ARGS...: "xdotool search ARGS" finds nothing.
no_window() {
    local found
    found="$(search_windows "$@")" || return 1
    [ -z "$found" ]
}
main_hidden() { no_window --onlyvisible --name '^Quendra Mp3$'; }
until_true 100 main_hidden || fail "the main window stayed up without its wait window"
xdotool windowactivate "$window" 2>/dev/null || true
wait_has_keys() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$wait_window" ]; }
until_true 100 wait_has_keys || fail "the wait window did not come back with the keyboard"
"$build/bin/tavroctl" sim unplug >/dev/null
# The wait window goes at once; after it at most one message box, never two at a time.
wait_gone() { no_window --onlyvisible --name '^Data is being upload'; }
until_true 100 wait_gone || fail "the wait window stayed after the removal"
most=0
check_boxes() {
    local count
    count="$(other_windows | wc -l)"
    [ "$count" -gt "$most" ] && most="$count"
    return 1
}
until_true 20 check_boxes || true
[ "$most" -le 1 ] || fail "$most windows at once after the removal"
for box in $(other_windows); do
    xdotool windowactivate --sync "$box" key Return 2>/dev/null || true
done
wait_idle
leftovers="$(find "$desktop" -mindepth 1 -name '.*')"
[ -z "$leftovers" ] || fail "staging files left: $leftovers"
exit_tavro
kill "$wm_pid" 2>/dev/null || true
echo "PASS"
