#!/usr/bin/env bash
# Sets up the simulated machine on first use: an emulated player attached with a few sample
# files sent to its flash, a SetupMP3.ini in the Windows directory whose VIDPID names that player, and
# Drovane run once so that the player's driver is installed. Each step is done only when its
# result is missing, so running it again on a set-up machine changes nothing.
#
# usage: scripts/setup-machine.sh [BUILD_DIR]     (programs from BUILD_DIR/bin, default build)
# The machine is the system root that `tavroctl sim root` names (platform/setup/system_root.h).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build}/bin" && pwd)
player=player1

for program in tavroctl tolv Drovane vt316.inf; do
    [[ -e $bin/$program ]] || { echo "setup-machine: $bin/$program is missing; build first" >&2; exit 1; }
done

root=$("$bin/tavroctl" sim root)
export TAVRO_SYSTEM_ROOT=$root
windows=$root/windows

# The first player of the machine, attached with samples when there is none.
first_player() {
    local folder
    for folder in "$root"/usb/*/; do
        [[ -f $folder/player.ini ]] && { basename "$folder"; return; }
    done
}

fresh=0
if [[ -z $(first_player) ]]; then
    "$bin/tavroctl" sim attach --name "$player"
    fresh=1
fi
player=$(first_player)

if [[ ! -f $windows/SetupMP3.ini ]]; then
    # The system reports hardware ids with lower-case digits, and VIDPID must match them.
    vidpid=$(sed -n 's/^[[:space:]]*[Vv][Ii][Dd][Pp][Ii][Dd][[:space:]]*=[[:space:]]*\([0-9A-Fa-f]\{8\}\).*/\1/p' \
        "$root/usb/$player/player.ini" | tr 'A-F' 'a-f')
    mkdir -p "$windows"
    printf '[Drovane]\r\nVIDPID=%s\r\nBulk=vt316\r\n' "$vidpid" >"$windows/SetupMP3.ini.tmp"
    mv "$windows/SetupMP3.ini.tmp" "$windows/SetupMP3.ini"
    echo "wrote $windows/SetupMP3.ini (VIDPID=$vidpid)"
fi

if ! cmp -s "$bin/vt316.inf" "$windows/inf/vt316.inf"; then
    status=0
    "$bin/Drovane" || status=$?
    [[ $status -eq 1 ]] || { echo "setup-machine: Drovane ended with $status" >&2; exit 1; }
    cmp -s "$bin/vt316.inf" "$windows/inf/vt316.inf" ||
        { echo "setup-machine: Drovane did not install vt316.inf" >&2; exit 1; }
    echo "installed the driver's INF as $windows/inf/vt316.inf"
fi

# A player attached just now gets its samples the way the main program sends files, so the
# listing shows them as the player stores what a PC writes.
if [[ $fresh -eq 1 ]]; then
    samples=$(mktemp -d)
    trap 'rm -rf "$samples"' EXIT
    espeak-ng -w "$samples/hello.wav" "Hello from the simulated player."
    "$bin/tolv" encode --format 3200 "$samples/hello.wav" "$samples/memo.rec"
    ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:duration=3" -ac 1 -b:a 64k \
        "$samples/tone.mp3"
    "$bin/tavroctl" download "$samples/hello.wav" "$samples/memo.rec" "$samples/tone.mp3" \
        </dev/null >/dev/null
    echo "sent hello.wav, memo.rec and tone.mp3 to the flash of $player"
fi
