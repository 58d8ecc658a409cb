# Sourced by the shell tests of Tavro after "set -euo pipefail" with the test's name as argument:
# a temporary work folder that is removed at the end together with the Tavro and Xvfb the test
# started (tavro_pid, xvfb_pid), fail, use_test_machine, until_true and the window searches.
work="$(mktemp -d "${TMPDIR:-/tmp}/tavro-$1-XXXXXX")"
xvfb_pid=""
tavro_pid=""
cleanup() {
    [ -n "$tavro_pid" ] && kill "$tavro_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# A failure shows the end of Tavro's log, where its own reports (and a sanitizer's) are.
fail() {
    echo "FAIL: $*" >&2
    if [ -s "$work/tavro.log" ]; then
        echo "--- the end of Tavro's log:" >&2
        tail -n 40 "$work/tavro.log" >&2
    fi
    exit 1
}

# use_test_machine SOURCE_DIR: a simulated machine and a home in the work folder, with the
# driver's INF of the source tree installed.
use_test_machine() {
    export LSAN_OPTIONS="suppressions=$1/tests/lsan-qt.supp:print_suppressions=0"
    export TAVRO_SYSTEM_ROOT="$work/system"
    export HOME="$work/home"
    export XDG_CONFIG_HOME="$work/home/.config"
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p "$TAVRO_SYSTEM_ROOT/windows/inf" "$HOME/Desktop" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    cp "$1/driver/Velloc.inf" "$TAVRO_SYSTEM_ROOT/windows/inf/"
}

# until_true TRIES COMMAND...: runs COMMAND every tenth of a second until it succeeds.
until_true() {
    local tries="$1"
    shift
    for _ in $(seq "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# search_windows ARGS...: the windows "xdotool search ARGS" finds, one per line. A window that
# closes while xdotool walks the window tree kills it with BadWindow and nothing printed, which
# would read as "no such window": the search is then made again.
search_windows() {
    local found
    for _ in $(seq 50); do
        found="$(xdotool search "$@" 2>"$work/search.err")" || true
        if ! grep -q 'X Error' "$work/search.err"; then
            [ -n "$found" ] && printf '%s\n' "$found"
            return 0
        fi
    done
    echo "xdotool search $* kept failing: $(cat "$work/search.err")" >&2
    return 1
}

# wait_for_window ARGS...: the first window "xdotool search ARGS" finds, waiting up to 30 s for
# one to appear.
wait_for_window() {
    local found
    for _ in $(seq 300); do
        found="$(search_windows "$@" | head -1)"
        [ -n "$found" ] && echo "$found" && return 0
        sleep 0.1
    done
    return 1
}
