#!/usr/bin/env bash
# Start-up of Tavro to a shown main window with the player listed (the first listing runs before
# the window shows), on a set-up simulated machine under a private Xvfb. Prints each run and the
# median in milliseconds.
# Usage: scripts/benchmark-startup.sh [RUNS]   (build dir: $TAVRO_BUILD_DIR, default build)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVRO_BUILD_DIR:-$here/build}"
runs="${1:-7}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tavro-startup-XXXXXX")"
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export LSAN_OPTIONS="suppressions=$here/tests/lsan-qt.supp:print_suppressions=0"
export TAVRO_SYSTEM_ROOT="$work/system"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$TAVRO_SYSTEM_ROOT/windows/inf" "$HOME/Desktop" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$here/driver/Velloc.inf" "$TAVRO_SYSTEM_ROOT/windows/inf/"
"$build/bin/tavroctl" sim attach >/dev/null
image="$(ls "$TAVRO_SYSTEM_ROOT"/usb/*/flash.img)"
for i in 1 2 3 4 5; do
    head -c 20000 /dev/zero | mcopy -i "$image" - "::SONG$i.MP3"
done

. "$here"/scripts/private-xvfb.sh
start_private_xvfb

times=()
for run in $(seq "$runs"); do
    start=$(date +%s%N)
    "$build/bin/Tavro" >/dev/null 2>&1 &
    pid=$!
    # xdotool's own --sync looks again only every half second, which would round each run up
    # to the next half second: the window is looked for here every 10 ms.
    until xdotool search --onlyvisible --name '^Quendra Mp3$' >/dev/null 2>&1; do
        sleep 0.01
    done
    end=$(date +%s%N)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    ms=$(((end - start) / 1000000))
    times+=("$ms")
    echo "run $run: $ms ms"
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
echo "median start-up to shown window with the player listed: $median ms"
