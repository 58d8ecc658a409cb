# Sourced by the test scripts: `phase NAME COMMAND...` runs COMMAND and notes how long it took,
# with the machine's load averages at its end; the script that sourced this first prints the notes
# when it exits, so a script that another one runs adds its phases to that one's list.
if [[ -z ${TAVRO_PHASES_FILE:-} ]]; then
    TAVRO_PHASES_FILE=$(mktemp)
    export TAVRO_PHASES_FILE
    phases_start=$SECONDS
    print_phases() {
        local took=$((SECONDS - phases_start))
        echo
        echo "Phases (minutes:seconds; load averages over 1, 5 and 15 minutes at the end):"
        cat "$TAVRO_PHASES_FILE"
        printf '  %-36s %3d:%02d\n' "in all" $((took / 60)) $((took % 60))
        rm -f "$TAVRO_PHASES_FILE"
    }
    trap print_phases EXIT
fi

phase() {
    local name=$1 start=$SECONDS status=0 load
    shift
    "$@" || status=$?
    local took=$((SECONDS - start))
    read -r -a load </proc/loadavg
    printf '  %-36s %3d:%02d   load %s %s %s%s\n' "$name" $((took / 60)) $((took % 60)) \
        "${load[0]}" "${load[1]}" "${load[2]}" "$([[ $status -eq 0 ]] || echo "   FAILED ($status)")" \
        >>"$TAVRO_PHASES_FILE"
    return "$status"
}
