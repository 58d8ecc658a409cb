#!/usr/bin/env bash
# The simulated bus keeps the speed `tavroctl sim speed` sets: at 1, 5 and 20 MB/s a download to
# the player and an upload from it are timed for a short and a long file, and the rate of the
# difference (which leaves out the start-up, listing and end of every command) is compared with
# the set one. Prints each rate and its ratio to the set speed; fails when one is more than 5 %
# off. The median of five rounds counts.
# Usage: bus_speed_benchmark.sh [BUILD_DIR]   (a Release build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
build=${1:-$source_dir/build}
tavroctl=$build/bin/tavroctl
[ -x "$tavroctl" ] || { echo "no $tavroctl; build the target tavroctl" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export TAVRO_SYSTEM_ROOT=$tmp/system
mkdir -p "$TAVRO_SYSTEM_ROOT/windows/inf" "$tmp/pc" "$tmp/back"
cp "$source_dir/driver/Velloc.inf" "$TAVRO_SYSTEM_ROOT/windows/inf/"
"$tavroctl" sim attach --name bench --flash-size 200 >/dev/null

now() { date +%s.%N; }
# Seconds one tavroctl command takes.
timed() {
    local start
    start=$(now)
    "$tavroctl" "$@" >/dev/null
    awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.6f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

status=0
printf '%-10s %-9s %14s %8s\n' "set B/s" direction "delivered B/s" ratio
for speed in 1000000 5000000 20000000; do
    "$tavroctl" sim speed "$speed" >/dev/null
    # The long file takes 1.5 s on the bus, the short one 0.25 s (a write command counts at
    # most 65535 sectors, 32 MiB).
    short=$((speed / 4))
    long=$((speed * 3 / 2))
    head -c "$short" /dev/urandom >"$tmp/pc/short.bin"
    head -c "$long" /dev/urandom >"$tmp/pc/long.bin"
    for direction in download upload; do
        ratios=()
        for _round in 1 2 3 4 5; do
            if [[ $direction == download ]]; then
                t_short=$(timed download --replace "$tmp/pc/short.bin")
                t_long=$(timed download --replace "$tmp/pc/long.bin")
            else
                rm -f "$tmp/back/"*
                t_short=$(timed upload short.bin "$tmp/back")
                t_long=$(timed upload long.bin "$tmp/back")
            fi
            ratios+=("$(awk -v s="$short" -v l="$long" -v ts="$t_short" -v tl="$t_long" \
                -v set="$speed" 'BEGIN { printf "%.4f\n", (l - s) / (tl - ts) / set }')")
        done
        ratio=$(printf '%s\n' "${ratios[@]}" | median)
        printf '%-10s %-9s %14.0f %7.1f%%\n' "$speed" "$direction" \
            "$(awk -v r="$ratio" -v set="$speed" 'BEGIN { print r * set }')" \
            "$(awk -v r="$ratio" 'BEGIN { print r * 100 }')"
        if awk -v r="$ratio" 'BEGIN { exit !(r < 0.95 || r > 1.05) }'; then status=1; fi
    done
done
exit "$status"
