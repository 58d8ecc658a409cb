#!/usr/bin/env bash
# The encoder of a 44.1 kHz input against the peers' rate conversions, as whole processes in one
# run: `tolv encode --format 3200` of 10 minutes of 44.1 kHz stereo speech (espeak-ng, raised to
# 44.1 kHz stereo by sox), `sox IN -r 8000 -c 1 OUT` and ffmpeg's resampling with G.726 at
# 32 kbit/s. The three run in turn, RUNS times (default 7); the medians of wall and CPU time
# (user + system) are compared. Then tolv's peak resident set for 10 and 40 minutes of input.
# Fails when tolv takes more wall time than sox, more than 1.5 x sox's CPU time, or when the two
# peaks differ by more than 10 MB.
# Usage: resample_vs_peers.sh [BUILD_DIR [RUNS]]   (a Release build with tolv)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../../build}
runs=${2:-7}
tolv=$build/bin/tolv
[ -x "$tolv" ] || { echo "no $tolv; build the target tolv" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Ten minutes of speech: one spoken passage, repeated, at 44.1 kHz in two channels.
espeak-ng -s 150 -w "$tmp/voice.wav" "The quick brown fox jumps over the lazy dog. \
Seven recordings were copied to the player this morning, and the longest of them lasts \
almost an hour. Please speak clearly, close to the microphone, and keep the room quiet."
voice_seconds=$(soxi -D "$tmp/voice.wav")
make_input() {  # minutes, path
    local repeats
    repeats=$(echo "$1 * 60 / $voice_seconds + 1" | bc)
    sox "$tmp/voice.wav" -r 44100 -c 2 -b 16 "$2" repeat "$repeats" trim 0 "$(($1 * 60))"
}
make_input 10 "$tmp/in10.wav"

# Prints "wall cpu peak_kB" of one command.
measure() {
    /usr/bin/time -f '%e %U %S %M' -o "$tmp/time" "$@" >/dev/null 2>&1
    awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$tmp/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$tmp/tolv" && : >"$tmp/sox" && : >"$tmp/ffmpeg"
for i in $(seq "$runs"); do
    measure "$tolv" encode --format 3200 --force "$tmp/in10.wav" "$tmp/out.rec" >>"$tmp/tolv"
    measure sox "$tmp/in10.wav" -r 8000 -c 1 "$tmp/sox.wav" >>"$tmp/sox"
    measure ffmpeg -nostdin -y -hide_banner -loglevel error -i "$tmp/in10.wav" -ar 8000 -ac 1 \
        -c:a g726 -b:a 32k "$tmp/ffmpeg.wav" >>"$tmp/ffmpeg"
done

status=0
printf 'input: 10 minutes of 44.1 kHz stereo speech; %d runs each, medians\n' "$runs"
for tool in tolv sox ffmpeg; do
    wall=$(cut -d' ' -f1 "$tmp/$tool" | median)
    cpu=$(cut -d' ' -f2 "$tmp/$tool" | median)
    eval "${tool}_wall=$wall ${tool}_cpu=$cpu"
    printf '%-7s wall %6.2f s   CPU %6.2f s\n' "$tool" "$wall" "$cpu"
done
wall_ratio=$(echo "$tolv_wall / $sox_wall" | bc -l)
cpu_ratio=$(echo "$tolv_cpu / $sox_cpu" | bc -l)
printf 'tolv / sox: wall %.2f (at most 1.00), CPU %.2f (at most 1.50)\n' "$wall_ratio" "$cpu_ratio"
printf 'tolv / ffmpeg: wall %.2f, CPU %.2f\n' "$(echo "$tolv_wall / $ffmpeg_wall" | bc -l)" \
    "$(echo "$tolv_cpu / $ffmpeg_cpu" | bc -l)"
if (($(echo "$wall_ratio > 1 || $cpu_ratio > 1.5" | bc -l))); then status=1; fi

make_input 40 "$tmp/in40.wav"
peak10=$(measure "$tolv" encode --format 3200 --force "$tmp/in10.wav" "$tmp/out.rec" | cut -d' ' -f3)
peak40=$(measure "$tolv" encode --format 3200 --force "$tmp/in40.wav" "$tmp/out.rec" | cut -d' ' -f3)
printf 'tolv peak memory: 10 minutes %.1f MB, 40 minutes %.1f MB (within 10 MB)\n' \
    "$(echo "$peak10 / 1024" | bc -l)" "$(echo "$peak40 / 1024" | bc -l)"
if (($(echo "($peak40 - $peak10) > 10240 || ($peak10 - $peak40) > 10240" | bc -l))); then
    status=1
fi
exit $status
