#!/usr/bin/env bash
# The cost of "tavroctl mount" against the jobs it runs: a file copied out of the mount with cp
# against "tavroctl upload" of the same file, and one copied in against "tavroctl download", on a
# private simulated machine. Each figure is the best of RUNS; the mount may cost at most 1.2
# times the job. A file to the player is at most 0xFFFF sectors (the write command's count), so
# the copy in uses the largest file that one write command carries. The runs of the jobs and of
# the mount take turns (mounted for its turn only: the mount holds the player), so a load that
# changes while the script runs weighs on both sides alike.
# Usage: scripts/benchmark-mount.sh [RUNS] [MiB]   (build dir: $TAVRO_BUILD_DIR, default build)
set -euo pipefail
shopt -s inherit_errexit
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TAVRO_BUILD_DIR:-$here/build}"
runs="${1:-3}"
mib="${2:-64}"
limit=1.2
work="$(mktemp -d "${TMPDIR:-/tmp}/tavro-mount-bench-XXXXXX")"
mnt="$work/mnt"
# The mount's process holds the player's in-use lock until it ends: taking that lock waits for it.
player_lock=""
wait_for_release() {
    [ -z "$player_lock" ] || flock "$player_lock" true
}
cleanup() {
    if grep -q " $mnt fuse.tavro " /proc/self/mounts 2>/dev/null; then
        fusermount3 -u -z "$mnt" || true
    fi
    wait_for_release
    rm -rf "$work"
}
trap cleanup EXIT

export ASAN_OPTIONS=detect_leaks=0
export TAVRO_SYSTEM_ROOT="$work/system"
export TMPDIR="$work/tmp"
mkdir -p "$TAVRO_SYSTEM_ROOT/windows/inf" "$mnt" "$work/pc" "$work/back" "$TMPDIR"
cp "$here/driver/Velloc.inf" "$TAVRO_SYSTEM_ROOT/windows/inf/"
tavroctl="$build/bin/tavroctl"
"$tavroctl" sim attach --flash-size $((mib * 2 + 64)) >/dev/null
image="$(ls "$TAVRO_SYSTEM_ROOT"/usb/*/flash.img)"
player_lock="$(dirname "$image")/in-use"

out_file="$work/pc/large-file.mp3"
in_file="$work/pc/in.mp3"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$out_file"
head -c $((0xFFFF * 512)) /dev/urandom >"$in_file"
MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$out_file" ::large-file.mp3

now() { date +%s%N; }
# The time of one run of a command after its preparation, in nanoseconds.
timed() {
    local start
    "$1" prepare
    start=$(now)
    "$1" run
    echo $(($(now) - start))
}
lower() { echo $(($1 == 0 || $2 < $1 ? $2 : $1)); }

job_upload() {
    if [ "$1" = prepare ]; then
        rm -f "$work/back/large-file.mp3"
    else
        "$tavroctl" upload large-file.mp3 "$work/back/" >/dev/null
    fi
}
job_download() {
    if [ "$1" = prepare ]; then
        "$tavroctl" delete --yes in.mp3 >/dev/null 2>&1 || true
    else
        "$tavroctl" download "$in_file" >/dev/null
    fi
}
mount_out() {
    if [ "$1" = prepare ]; then
        rm -f "$work/back/large-file.mp3"
    else
        cp "$mnt/Flash/large-file.mp3" "$work/back/"
    fi
}
mount_in() {
    if [ "$1" = prepare ]; then
        rm -f "$mnt/Flash/in.mp3"
    else
        cp "$in_file" "$mnt/Flash/"
    fi
}

upload_ns=0 download_ns=0 out_ns=0 in_ns=0
for _ in $(seq "$runs"); do
    upload_ns=$(lower "$upload_ns" "$(timed job_upload)")
    cmp "$out_file" "$work/back/large-file.mp3"
    download_ns=$(lower "$download_ns" "$(timed job_download)")
    "$tavroctl" delete --yes in.mp3 >/dev/null
    # The mount keeps its private files where it chooses when TMPDIR leaves it the choice.
    (
        unset TMPDIR
        "$tavroctl" mount "$mnt" 2>>"$work/mount.log"
    )
    out_ns=$(lower "$out_ns" "$(timed mount_out)")
    cmp "$out_file" "$work/back/large-file.mp3"
    in_ns=$(lower "$in_ns" "$(timed mount_in)")
    rm "$mnt/Flash/in.mp3"
    "$tavroctl" unmount "$mnt"
    wait_for_release
done

report() {
    awk -v name="$1" -v bytes="$2" -v job="$3" -v mounted="$4" -v limit="$limit" 'BEGIN {
        ratio = mounted / job
        over = (ratio > limit)
        printf "%-24s %6.1f MiB  job %7.3f s  mount %7.3f s  ratio %.2f%s\n", name,
               bytes / 1048576, job / 1e9, mounted / 1e9, ratio, (over ? "  (over " limit ")" : "")
        exit over
    }'
}
status=0
report "player to PC (cp out)" $((mib * 1024 * 1024)) "$upload_ns" "$out_ns" || status=1
report "PC to player (cp in)" $((0xFFFF * 512)) "$download_ns" "$in_ns" || status=1
exit $status
