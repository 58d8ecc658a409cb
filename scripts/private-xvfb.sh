# Sourced by the scripts and tests that need a display of their own.
# start_private_xvfb: starts Xvfb on a display number that the server picks itself, so two of them
# started at the same moment never race for one; exports DISPLAY, sets xvfb_pid (the caller stops
# it) and returns once the display answers. The server keeps running when its last client leaves
# (-noreset): a reset then would refuse the next client that connects while it regenerates.
start_private_xvfb() {
    local fifo display
    fifo="$(mktemp -u "${TMPDIR:-/tmp}/xvfb-display-XXXXXX")"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
    xvfb_pid=$!
    display=""
    read -r -t 20 display <"$fifo" || true
    rm -f "$fifo"
    [ -n "$display" ] || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$display"
    for _ in $(seq 50); do
        xdotool getmouselocation >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "Xvfb on $DISPLAY does not answer" >&2
    return 1
}
