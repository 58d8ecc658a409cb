// The exit statuses of tavroctl's commands.
#pragma once

#include <array>
#include <stdexcept>
#include <string>

#include "app/device/outcome.h"

namespace tavroctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
// A command stopped by a signal exits with this plus the signal's number.
inline constexpr int kExitSignalBase = 128;

// How each outcome of a command becomes its exit status: 0 only when it did all it says.
struct OutcomeExit {
    device::OutcomeCode code;
    int status;  // kExitSignalBase: plus the signal that stopped the command
};
inline constexpr std::array<OutcomeExit, device::kOutcomeCodeCount> kOutcomeExits{{
    {device::OutcomeCode::done, kExitOk},
    {device::OutcomeCode::cancelled, kExitSignalBase},
    {device::OutcomeCode::removed, kExitFailure},
    {device::OutcomeCode::notConnected, kExitFailure},
    {device::OutcomeCode::cardMissing, kExitFailure},
    {device::OutcomeCode::unformatted, kExitFailure},
    {device::OutcomeCode::notListed, kExitFailure},
    {device::OutcomeCode::noSpace, kExitFailure},
    {device::OutcomeCode::fileCount, kExitFailure},
    {device::OutcomeCode::badName, kExitFailure},
    {device::OutcomeCode::tooLarge, kExitFailure},
    {device::OutcomeCode::exists, kExitFailure},
    {device::OutcomeCode::notConfirmed, kExitFailure},
    {device::OutcomeCode::brokenFile, kExitFailure},
    {device::OutcomeCode::notStored, kExitFailure},
    {device::OutcomeCode::playerFailed, kExitFailure},
    {device::OutcomeCode::pcFileFailed, kExitFailure},
    {device::OutcomeCode::conversionFailed, kExitFailure},
}};

// The exit status of a command that ended with outcome; a cancelled one names the signal that
// stopped it ("tavroctl: stopped by ...") and a removal says so, each in one line on stderr.
int exitStatusOf(const device::Outcome& outcome, int stoppingSignal);

// The table above as the lines of --help.
std::string exitStatusHelp();

// Thrown by a command whose options do not go together: tavroctl names the option, shows the
// command's usage and exits with kExitUsage.
class UsageError : public std::runtime_error {
public:
    UsageError(const std::string& option, const std::string& problem)
        : std::runtime_error(option + ": " + problem) {}
};

}  // namespace tavroctl
