// How a job or a command ended: one code that every front end reads (the window's presenter
// shows the message, tavroctl maps the code to its exit status, the mount to an errno), the
// message the window shows for it, and what was moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace device {

// In the order of describe()'s table.
enum class OutcomeCode : std::uint8_t {
    done,
    cancelled,         // stopped on request between two pieces: nothing half-written is kept
    removed,           // the player went away
    notConnected,      // no player could be opened
    cardMissing,       // the medium is not in the player
    unformatted,       // the medium has no usable file system
    notListed,         // no file of that name or position on the player
    noSpace,           // more than the medium's free memory
    fileCount,         // the medium holds as many files as it can
    badName,           // a name that the player or the PC cannot carry
    tooLarge,          // more than one write command carries
    exists,            // the target exists and replacing it was not agreed
    notConfirmed,      // the command was not confirmed
    brokenFile,        // a file whose status request failed earlier
    notStored,         // everything was sent, and the player's listing does not show the file
    playerFailed,      // the player refused or broke off a command, or answered what cannot be read
    pcFileFailed,      // the PC file could not be read or written
    conversionFailed,  // the codec library is missing, or the conversion produced nothing
};
inline constexpr std::size_t kOutcomeCodeCount =
    static_cast<std::size_t>(OutcomeCode::conversionFailed) + 1;

// How the window shows an outcome's message.
enum class BoxKind : std::uint8_t {
    none,         // no message of its own (already shown, or none is shown for it)
    system,       // the system error box: no owner, no caption
    systemError,  // the same with the stop icon
    application,  // the application box
};

struct Outcome {
    OutcomeCode code = OutcomeCode::done;
    std::string message;
    BoxKind box = BoxKind::none;
    std::uint64_t bytesMoved = 0;
    std::string listedName;  // the player's file, as listed
    std::string pcPath;      // the PC file that exists afterwards

    bool succeeded() const { return code == OutcomeCode::done; }
};

Outcome failure(OutcomeCode code, std::string message = {}, BoxKind box = BoxKind::none);

// The presenter: shows the outcome's message in its kind of box (nothing for none), through the
// message box presenter that the host installed.
void present(const Outcome& outcome);
// The outcome, once presented.
Outcome presented(Outcome outcome);

// A short text for each code, for --help and logs.
const char* describe(OutcomeCode code);

}  // namespace device
