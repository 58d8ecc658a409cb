#!/usr/bin/env bash
# Runs the README's two commands on a fresh machine: a minimal Debian 12 tree made by debootstrap
# from the archive this machine's apt uses, with git, ca-certificates and sudo, /proc, /dev and
# /dev/pts bound into it and the repository's committed HEAD cloned into /root/tavro. There it runs
# scripts/run.sh (no display: it lists the player's files) and scripts/test.sh, and prints both
# results. Exit status 0 when both passed, 1 otherwise.
# The mounts are undone on any exit; the tree is removed afterwards unless --keep is given.
# It downloads every package and builds twice from nothing, so it takes long; CI does not run it.
#
# usage: scripts/check-fresh-machine.sh [--keep] [PARENT_FOLDER]   (default /var/tmp; root or sudo)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"

keep=0
if [ "${1:-}" = --keep ]; then
    keep=1
    shift
fi
parent=${1:-/var/tmp}
suite=bookworm
export DEBIAN_FRONTEND=noninteractive

if ! command -v debootstrap >/dev/null; then
    echo "installing debootstrap"
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

# The first archive that this machine's apt takes the suite from, in either format of its sources.
archive_of_suite() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$file" |
            awk -v suite="$suite" '$1 == "deb" && $3 == suite { print $2; exit }'
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v suite="$suite" 'BEGIN { RS = ""; FS = "\n" }
            {
                types = ""; uris = ""; suites = ""; enabled = "yes"
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^#/) continue
                    split($i, field, /:[ \t]*/)
                    value = substr($i, index($i, ":") + 1)
                    if (field[1] == "Types") types = " " value " "
                    else if (field[1] == "URIs") uris = value
                    else if (field[1] == "Suites") suites = " " value " "
                    else if (field[1] == "Enabled") enabled = value
                }
                gsub(/[ \t]+/, " ", types); gsub(/[ \t]+/, " ", suites)
                if (types ~ / deb / && suites ~ (" " suite " ") && enabled !~ /no/) {
                    split(uris, uri, /[ \t]+/)
                    for (j in uri) if (uri[j] != "") { print uri[j]; exit }
                }
            }' "$file"
    done
}
mirror=$(archive_of_suite | head -1)
[ -n "$mirror" ] || { echo "check-fresh-machine: no apt source of $suite on this machine" >&2; exit 1; }

work=$(mktemp -d "$parent/tavro-fresh-XXXXXX")
tree=$work/root

# Every mount point inside the tree, deepest first.
mounts_in_tree() {
    awk -v tree="$tree/" 'index($5 "/", tree) == 1 { print $5 }' /proc/self/mountinfo | sort -r
}
cleanup() {
    local status=$? pid mount
    trap - EXIT INT TERM
    # Whatever is still running inside the tree (a display server, a test) keeps its mounts busy.
    for pid in /proc/[0-9]*; do
        [ "$(readlink "$pid/root" 2>/dev/null)" = "$tree" ] && kill -KILL "${pid#/proc/}" 2>/dev/null
    done
    for mount in $(mounts_in_tree); do
        umount "$mount" 2>/dev/null || umount --lazy "$mount" || true
    done
    if [ -n "$(mounts_in_tree)" ]; then
        echo "check-fresh-machine: mounts remain under $tree; the tree is kept" >&2
    elif [ $keep -eq 1 ]; then
        echo "the fresh tree is kept in $tree"
    else
        rm -rf --one-file-system "$work"
    fi
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== debootstrap $suite (minbase, with git, ca-certificates, sudo) from $mirror into $tree"
debootstrap --variant=minbase --include=git,ca-certificates,sudo "$suite" "$tree" "$mirror"

# Slave mounts: what happens under them inside the tree never reaches this machine's /dev.
for mount in proc dev dev/pts; do
    mount --bind "/$mount" "$tree/$mount"
    mount --make-rslave "$tree/$mount"
done

git clone --quiet --no-local "$repo" "$tree/root/tavro"
echo "== cloned $(git -C "$tree/root/tavro" log -1 --format='%h %s')"
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
    echo "   (changes not committed in $repo are not part of the check)"

# Runs a command line in the clone as a login on the fresh machine would: root, no display, no
# input. Waited for in the background, so that a signal to this script cleans up at once.
inside() {
    env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        chroot "$tree" /bin/bash -c "cd /root/tavro && $1" </dev/null &
    wait $!
}
verdict() { if [ "$1" -eq 0 ]; then echo passed; else echo "FAILED (exit status $1)"; fi; }

echo "== scripts/run.sh"
run_status=0
inside scripts/run.sh || run_status=$?
echo "== scripts/test.sh"
test_status=0
inside scripts/test.sh || test_status=$?

echo "== on a fresh Debian 12:"
echo "scripts/run.sh: $(verdict $run_status)"
echo "scripts/test.sh: $(verdict $test_status)"
[ $run_status -eq 0 ] && [ $test_status -eq 0 ]
