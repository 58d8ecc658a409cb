#!/usr/bin/env bash
# Builds the project, then shows the main job: a spoken sample converted to a TOLV3200 recording
# and back to WAV with tolv.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
espeak-ng -w "$work/speech.wav" "The player records voice and plays music."
build/bin/tolv encode --format 3200 "$work/speech.wav" "$work/speech.rec"
build/bin/tolv decode "$work/speech.rec" "$work/decoded.wav"
ls -l "$work"
sox --i "$work/decoded.wav"
