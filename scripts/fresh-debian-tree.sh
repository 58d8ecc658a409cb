# Sourced by the scripts that try the project on a fresh machine: a minimal Debian 12 tree made by
# debootstrap from the archive this machine's apt uses, /proc, /dev and /dev/pts bound into it.
# It takes the caller's arguments [--keep] [PARENT_FOLDER] (--keep keeps the tree; the tree is made
# in PARENT_FOLDER, /var/tmp by default) and runs the caller again with sudo when it is not root.
# The caller then calls make_fresh_tree PACKAGES and runs command lines in the tree with `inside`.
# The mounts are undone on any exit of the caller; the tree is removed unless kept.

[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
keep=0
if [ "${1:-}" = --keep ]; then
    keep=1
    shift
fi
parent=${1:-/var/tmp}

suite=bookworm
export DEBIAN_FRONTEND=noninteractive
script_name=$(basename "$0" .sh)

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

work=
tree=

# Every mount point inside the tree, deepest first.
mounts_in_tree() {
    awk -v tree="$tree/" 'index($5 "/", tree) == 1 { print $5 }' /proc/self/mountinfo | sort -r
}
cleanup_fresh_tree() {
    local status=$? pid mount
    trap - EXIT INT TERM
    if [ -n "$tree" ]; then
        # Whatever still runs inside the tree (a display server, a test) keeps its mounts busy.
        for pid in /proc/[0-9]*; do
            [ "$(readlink "$pid/root" 2>/dev/null)" = "$tree" ] && kill -KILL "${pid#/proc/}" 2>/dev/null
        done
        for mount in $(mounts_in_tree); do
            umount "$mount" 2>/dev/null || umount --lazy "$mount" || true
        done
        if [ -n "$(mounts_in_tree)" ]; then
            echo "$script_name: mounts remain under $tree; the tree is kept" >&2
        elif [ "$keep" -eq 1 ]; then
            echo "the fresh tree is kept in $tree"
        else
            rm -rf --one-file-system "$work"
        fi
    fi
    exit $status
}
trap cleanup_fresh_tree EXIT
trap 'exit 130' INT TERM

# make_fresh_tree PACKAGES: debootstraps the minbase variant with the comma-separated PACKAGES
# into a new folder under $parent and binds /proc, /dev and /dev/pts into it.
make_fresh_tree() {
    local mirror mount
    mirror=$(archive_of_suite | head -1)
    [ -n "$mirror" ] || { echo "$script_name: no apt source of $suite on this machine" >&2; exit 1; }
    work=$(mktemp -d "$parent/tavro-fresh-XXXXXX")
    tree=$work/root
    echo "== debootstrap $suite (minbase, with $1) from $mirror into $tree"
    debootstrap --variant=minbase --include="$1" "$suite" "$tree" "$mirror"
    # Slave mounts: what happens under them inside the tree never reaches this machine's /dev.
    for mount in proc dev dev/pts; do
        mount --bind "/$mount" "$tree/$mount"
        mount --make-rslave "$tree/$mount"
    done
}

# inside FOLDER COMMAND_LINE: runs the command line in FOLDER of the tree as a login on the fresh
# machine would: root, no display, no input. Waited for in the background, so that a signal to the
# calling script cleans up at once.
inside() {
    env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        chroot "$tree" /bin/bash -c "cd $1 && $2" </dev/null &
    wait $!
}
verdict() { if [ "$1" -eq 0 ]; then echo passed; else echo "FAILED (exit status $1)"; fi; }
