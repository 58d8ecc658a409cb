#!/usr/bin/env bash
# Makes the Debian package (scripts/package.sh), installs it with apt on a fresh machine (a minimal
# Debian 12 tree with ca-certificates only, scripts/fresh-debian-tree.sh) and runs what a user
# runs first there: every program's --help, and checks that the driver's INF, the desktop entry,
# the icons and the udev rule are where the system looks for them. Exit status 0 when all of that
# worked. The tree is removed afterwards unless --keep is given; CI does not run it.
#
# usage: scripts/check-package.sh [--keep] [PARENT_FOLDER]   (default /var/tmp; root or sudo)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/fresh-debian-tree.sh"

package=$("$repo/scripts/package.sh" | tail -1)
echo "== made $(basename "$package")"
make_fresh_tree ca-certificates
cp "$package" "$tree/root/"

status=0
inside /root "apt-get update -qq && apt-get install -y -qq ./$(basename "$package") >/dev/null" ||
    status=$?
echo "apt-get install: $(verdict $status)"
[ $status -eq 0 ] || exit 1
failures=0
for program in Tavro tavroctl tolv Drovane glyphcast; do
    program_status=0
    inside /root "$program --help >/dev/null" || program_status=$?
    echo "$program --help: $(verdict $program_status)"
    [ $program_status -eq 0 ] || failures=$((failures + 1))
done
for file in /usr/bin/vt316.inf /usr/lib/udev/rules.d/70-tavro-player.rules \
    /usr/share/applications/Tavro.desktop /usr/share/icons/hicolor/32x32/apps/tavro.png \
    /usr/share/icons/hicolor/128x128/apps/tavro.png; do
    if [ -f "$tree$file" ]; then
        echo "$file: installed"
    else
        echo "$file: MISSING"
        failures=$((failures + 1))
    fi
done
if [ $failures -eq 0 ]; then
    echo "== the package on a fresh Debian 12: passed"
else
    echo "== the package on a fresh Debian 12: FAILED ($failures checks)"
    exit 1
fi
