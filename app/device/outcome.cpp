/*
 * Builds failure outcomes, shows an outcome's message in the box its BoxKind names, and gives each
 * code a short text from a table indexed by the code's value. The static_assert ties the table to
 * the enum at compile time. A code added without a row, or a row out of place, therefore stops the
 * build instead of letting describe() read another code's text.
 */
#include "app/device/outcome.h"

#include <array>
#include <utility>

#include "app/device/message_boxes.h"
#include "app/device/outcome_table.h"

namespace device {

namespace {

struct CodeText {
    OutcomeCode code;
    const char* text;
};

constexpr std::array<CodeText, kOutcomeCodeCount> kDescriptions{{
    {OutcomeCode::done, "done"},
    {OutcomeCode::cancelled, "stopped before its end; nothing half-written was kept"},
    {OutcomeCode::removed, "the player was removed"},
    {OutcomeCode::notConnected, "no player could be opened"},
    {OutcomeCode::cardMissing, "the medium is not in the player"},
    {OutcomeCode::unformatted, "the medium has no usable file system"},
    {OutcomeCode::notListed, "no such file on the player"},
    {OutcomeCode::noSpace, "larger than the medium's free memory"},
    {OutcomeCode::fileCount, "the medium holds as many files as it can"},
    {OutcomeCode::badName, "a name the player or the PC cannot carry"},
    {OutcomeCode::tooLarge, "larger than one write to the player carries"},
    {OutcomeCode::exists, "the target exists and replacing it was not agreed"},
    {OutcomeCode::notConfirmed, "not confirmed"},
    {OutcomeCode::brokenFile, "the player failed to report this file's status before"},
    {OutcomeCode::notStored, "sent, but the player's listing does not show the file"},
    {OutcomeCode::playerFailed, "the player refused or broke off the command"},
    {OutcomeCode::pcFileFailed, "the PC file could not be read or written"},
    {OutcomeCode::conversionFailed, "the conversion did not produce its file"},
}};

// Swapping two rows, for example, puts a code whose value differs from its index and fails this
// check.
static_assert(listsEveryCodeInOrder(kDescriptions));

}  // namespace

Outcome failure(OutcomeCode code, std::string message, BoxKind box) {
    Outcome outcome;
    outcome.code = code;
    outcome.message = std::move(message);
    outcome.box = box;
    return outcome;
}

void present(const Outcome& outcome) {
    // There is no default branch, so a BoxKind value outside these four shows nothing.
    switch (outcome.box) {
        case BoxKind::none:
            return;
        case BoxKind::system:
            showSystemBox(outcome.message);
            return;
        case BoxKind::systemError:
            showSystemBox(outcome.message, MB_OK | MB_ICONERROR);
            return;
        case BoxKind::application:
            showApplicationBox(outcome.message);
            return;
    }
}

// Takes the outcome by value, so a caller can show and return a freshly built failure in one
// expression.
Outcome presented(Outcome outcome) {
    present(outcome);
    return outcome;
}

const char* describe(OutcomeCode code) {
    // Direct indexing: notListed, seventh in the enum, has the value 6 and reads row 6.
    return kDescriptions[static_cast<std::size_t>(code)].text;
}

}  // namespace device
