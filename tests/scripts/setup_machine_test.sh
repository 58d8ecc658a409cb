#!/usr/bin/env bash
# scripts/setup-machine.sh on a fresh machine sets it up (a player with samples on a flash that
# fsck.fat accepts, a matching SetupMP3.ini, the driver's INF installed, the player listed by a
# new process); a second run changes nothing.
# usage: setup_machine_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export TAVRO_SYSTEM_ROOT=$root/system

fail() { echo "FAIL: $*" >&2; exit 1; }

# Every file of the machine with its size, time and content digest.
snapshot() { (cd "$TAVRO_SYSTEM_ROOT" && find . -type f -printf '%p %s %T@\n' | sort &&
    find . -type f -exec md5sum {} + | sort); }

"$source_dir/scripts/setup-machine.sh" "$build_dir" >/dev/null

flash=$TAVRO_SYSTEM_ROOT/usb/player1/flash.img
listing=$(mdir -b -i "$flash" ::)
for name in HELLO.WAV MEMO.REC TONE.MP3; do
    grep -qi "$name" <<<"$listing" || fail "$name is not on the flash: $listing"
done
fsck.fat -n "$flash" >/dev/null || fail "fsck.fat rejects the flash"
grep -q '^VIDPID=7ab00301' <(tr -d '\r' <"$TAVRO_SYSTEM_ROOT/windows/SetupMP3.ini") ||
    fail "SetupMP3.ini does not name the player"
cmp -s "$build_dir/bin/vt316.inf" "$TAVRO_SYSTEM_ROOT/windows/inf/vt316.inf" ||
    fail "the driver's INF is not installed"
[[ -f $TAVRO_SYSTEM_ROOT/windows/inf/vt316.pnf ]] || fail "the compiled INF is missing"
[[ $("$build_dir/bin/device_lister" once) == 1 ]] || fail "a new process does not list the player"

before=$(snapshot)
"$source_dir/scripts/setup-machine.sh" "$build_dir" >/dev/null
[[ $(snapshot) == "$before" ]] || fail "a second run changed the machine"
echo "setup-machine: ok"
