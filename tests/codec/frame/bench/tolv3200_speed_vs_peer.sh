#!/usr/bin/env bash
# Speed of the TOLV3200 encoder and decoder against ffmpeg's 32 kbit/s G.726 coder on the same
# 8000 Hz input in one run, each on one core, and of the 44.1 kHz to 8 kHz rate conversion
# Prints the multiples of real time and the ratios; fails when TOLV3200 is below 1000 x real
# time or slower than the peer, or the rate conversion below 100 x real time.
# Usage: tolv3200_speed_vs_peer.sh [BUILD_DIR]   (a Release build with the benchmarks)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../../build}
bench=$build/bin/frame_benchmark
[ -x "$bench" ] || { echo "no $bench; build the target frame_benchmark" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Five minutes of a speech-band signal.
sox -n -r 8000 -c 1 -b 16 "$tmp/input.wav" synth 300 pinknoise band 1500 1200 \
    tremolo 4 60 vol 0.8
seconds=$(soxi -D "$tmp/input.wav")

utime() { sed -n 's/.*bench: utime=\([0-9.]*\)s.*/\1/p' | tail -1; }
ffmpeg -nostdin -y -hide_banner -loglevel error -i "$tmp/input.wav" -c:a g726 -b:a 32k \
    "$tmp/peer.wav"
peer_encode_cpu=$(taskset -c 0 ffmpeg -nostdin -hide_banner -threads 1 -benchmark \
    -i "$tmp/input.wav" -threads 1 -c:a g726 -b:a 32k -f null - 2>&1 | utime)
peer_decode_cpu=$(taskset -c 0 ffmpeg -nostdin -hide_banner -threads 1 -benchmark \
    -i "$tmp/peer.wav" -threads 1 -f null - 2>&1 | utime)

FRAME_BENCH_INPUT=$tmp/input.wav taskset -c 0 "$bench" --benchmark_format=json \
    --benchmark_min_time=1 >"$tmp/ours.json" 2>/dev/null
ours() {
    python3 -c 'import json,sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["name"].startswith(sys.argv[2]): print(b["x_realtime"])' "$tmp/ours.json" "$1"
}

status=0
printf 'input: %.1f s at 8000 Hz\n' "$seconds"
for step in encode decode; do
    cpu_var=peer_${step}_cpu
    peer=$(echo "$seconds / ${!cpu_var}" | bc -l)
    name=Tolv3200$(tr '[:lower:]' '[:upper:]' <<<"${step:0:1}")${step:1}
    speed=$(ours "$name")
    ratio=$(echo "$speed / $peer" | bc -l)
    printf 'TOLV3200 %s: %9.1f x real time; peer (ffmpeg G.726 32 kbit/s) %9.1f x; ratio %.2f\n' \
        "$step" "$speed" "$peer" "$ratio"
    if (($(echo "$speed < 1000 || $ratio < 1" | bc -l))); then status=1; fi
done
resample=$(ours Resample44kTo8k | tail -1)  # the fastest kernel comes last
printf 'resampling 44100 -> 8000 Hz: %.1f x real time\n' "$resample"
if (($(echo "$resample < 100" | bc -l))); then status=1; fi
exit $status
