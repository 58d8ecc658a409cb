# Sourced by the shell tests of Tavro after "set -euo pipefail" with the test's name as argument:
# a temporary work folder that is removed at the end together with the Tavro and Xvfb the test
# started (tavro_pid, xvfb_pid), fail, and use_test_machine.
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
