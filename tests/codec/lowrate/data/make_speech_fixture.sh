#!/usr/bin/env bash
# Regenerates speech_8k.wav, the spoken fixture of the encoder's tests: two synthetic voices (a low
# and a high one), 8000 Hz, mono, 16-bit.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en -p 35 -s 150 -w "$tmp/low.wav" "The quick brown fox jumps over the lazy dog, twice a day."
espeak-ng -v en+f3 -p 70 -s 160 -w "$tmp/high.wav" "Seven bright voices sing along the river at dawn."
sox "$tmp/low.wav" "$tmp/high.wav" -r 8000 -c 1 -b 16 speech_8k.wav
