#!/usr/bin/env bash
# Runs the README's two commands on a fresh machine: a minimal Debian 12 tree with git,
# ca-certificates and sudo (scripts/fresh-debian-tree.sh) and the repository's committed HEAD
# cloned into /root/tavro. There it runs scripts/run.sh (no display: it lists the player's files)
# and scripts/test.sh, and prints both results. Exit status 0 when both passed, 1 otherwise.
# The mounts are undone on any exit; the tree is removed afterwards unless --keep is given.
# It downloads every package and builds twice from nothing, so it takes long; CI does not run it.
#
# usage: scripts/check-fresh-machine.sh [--keep] [PARENT_FOLDER]   (default /var/tmp; root or sudo)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/fresh-debian-tree.sh"

make_fresh_tree git,ca-certificates,sudo
git clone --quiet --no-local "$repo" "$tree/root/tavro"
echo "== cloned $(git -C "$tree/root/tavro" log -1 --format='%h %s')"
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
    echo "   (changes not committed in $repo are not part of the check)"

echo "== scripts/run.sh"
run_status=0
inside /root/tavro scripts/run.sh || run_status=$?
echo "== scripts/test.sh"
test_status=0
inside /root/tavro scripts/test.sh || test_status=$?

echo "== on a fresh Debian 12:"
echo "scripts/run.sh: $(verdict $run_status)"
echo "scripts/test.sh: $(verdict $test_status)"
[ $run_status -eq 0 ] && [ $test_status -eq 0 ]
