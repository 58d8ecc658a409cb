#!/usr/bin/env bash
# Builds the project into build/, sets up the simulated machine on first use (an emulated player
# with a few sample files, a matching SetupMP3.ini, the driver installed once by Drovane), then
# starts Tavro on it. Without a display it says so and lists the player's files with tavroctl.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
scripts/setup-machine.sh build
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
    echo "run: no display to open Tavro's window on; the player's files, listed by tavroctl:" >&2
    exec build/bin/tavroctl list
fi
exec build/bin/Tavro
