/*
 * Maps a device outcome to the process's exit status through the kOutcomeExits rows, and builds
 * the help text's exit-status section from the same rows plus the usage status.
 */
#include "tools/tavroctl/exit_status.h"

#include <cstring>
#include <iostream>

#include "app/device/outcome_table.h"

namespace tavroctl {

// exitStatusOf indexes the rows by the code's numeric value, so a table that fails this check
// stops the build.
static_assert(device::listsEveryCodeInOrder(kOutcomeExits));

int exitStatusOf(const device::Outcome& outcome, int stoppingSignal) {
    const int status = kOutcomeExits[static_cast<std::size_t>(outcome.code)].status;
    if (outcome.code == device::OutcomeCode::cancelled && stoppingSignal != 0) {
        std::cerr << "tavroctl: stopped by " << ::strsignal(stoppingSignal) << "\n";
        // The signal number is added to the row's status: a cancel by SIGINT (2) exits with status
        // + 2.
        return status + stoppingSignal;
    }
    if (outcome.code == device::OutcomeCode::removed)
        std::cerr << "tavroctl: the player was removed\n";
    // A signal-base row reached without a stopping signal exits with kExitFailure instead.
    return status == kExitSignalBase ? kExitFailure : status;
}

std::string exitStatusHelp() {
    std::string help = "Exit status, by how the command ended:\n";
    for (const OutcomeExit& row : kOutcomeExits) {
        const std::string status =
            row.status == kExitSignalBase ? "128+N" : std::to_string(row.status);
        // Pads the status to 7 columns so descriptions line up: "128+N" gets 2 spaces, "1" gets 6.
        help += "  " + status + std::string(7 - status.size(), ' ') + device::describe(row.code) +
                (row.status == kExitSignalBase ? " (by signal N: SIGINT, SIGTERM or SIGHUP)" : "") +
                "\n";
    }
    help += "  " + std::to_string(kExitUsage) + "      the command line was not understood\n";
    return help;
}

}  // namespace tavroctl
