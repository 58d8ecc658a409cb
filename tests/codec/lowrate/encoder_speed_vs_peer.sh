#!/usr/bin/env bash
# Encoding speed of TOLV480 and TOLV720 against ffmpeg's low-rate speech encoder, on the same
# input in one run, each on one core. Prints both multiples of real time and their ratio.
# Usage: encoder_speed_vs_peer.sh [BUILD_DIR]   (a Release build with the benchmarks)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../build}
bench=$build/bin/lowrate_encoder_benchmark
[ -x "$bench" ] || { echo "no $bench; build the target lowrate_encoder_benchmark" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Five minutes of speech: the fixture forty times over.
fixture=$here/data/speech_8k.wav
inputs=()
for _ in $(seq 40); do inputs+=("$fixture"); done
sox "${inputs[@]}" "$tmp/input.wav"
seconds=$(soxi -D "$tmp/input.wav")

peer_cpu=$(ffmpeg -nostdin -hide_banner -threads 1 -benchmark -i "$tmp/input.wav" \
    -threads 1 -c:a g723_1 -b:a 6300 -f null - 2>&1 |
    sed -n 's/.*bench: utime=\([0-9.]*\)s.*/\1/p' | tail -1)
peer=$(echo "$seconds / $peer_cpu" | bc -l)

LOWRATE_BENCH_INPUT=$tmp/input.wav "$bench" --benchmark_format=json \
    --benchmark_min_time=2 >"$tmp/ours.json" 2>/dev/null
ours() {
    python3 -c 'import json,sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if sys.argv[2] in b["name"]: print(b["x_realtime"], b["segSNR_dB"])' "$tmp/ours.json" "$1"
}
printf 'input: %.1f s of speech\n' "$seconds"
printf 'peer encoder (ffmpeg, 6300 bit/s): %8.1f x real time\n' "$peer"
status=0
for format in 480 720; do
    read -r speed snr < <(ours "Tolv$format")
    ratio=$(echo "$speed / $peer" | bc -l)
    printf 'TOLV%s: %8.1f x real time, %.2f x the peer, segmental SNR %.2f dB\n' \
        "$format" "$speed" "$ratio" "$snr"
    if (($(echo "$speed < 200 || $ratio < 2" | bc -l))); then status=1; fi
done
exit $status
