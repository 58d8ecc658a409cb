/*
 * Runs the delete and format jobs: each opens the link's in pipe, sends its medium command with a
 * command index, and reads status packets from the pipe into the job state before reporting
 * failure or success. A Completion on the stack posts kJobCompleteMessage to the window whenever
 * the job function returns, by whatever path. Delete reads one packet, while format reads until
 * the status is done or ended.
 */
#include <memory>

#include "app/device/device_link.h"
#include "app/device/jobs.h"
#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "app/device/outcome.h"
#include "platform/user/devices.h"
#include "platform/user/messages.h"

namespace device {

namespace {

struct Completion {
    HWND window;
    ~Completion() { PostMessageA(window, kJobCompleteMessage, 0, 0); }
};

// Opens the in pipe and sends the command; reports the failure and returns an invalid handle.
OwnedHandle startCommand(JobState& state, DeviceLink& link, int request, int value,
                         CommandIndex index) {
    OwnedHandle pipe(link.openPipe(PipeSlot::in));
    if (!pipe.valid()) {
        state.report(
            failure(OutcomeCode::notConnected, text::kInPipeOpenError, BoxKind::systemError));
        return pipe;
    }
    if (!link.sendCommand(static_cast<std::uint8_t>(request), static_cast<std::uint16_t>(value),
                          static_cast<std::uint16_t>(index))) {
        state.reportLinkFailure();
        // The pipe is closed on a failed send, so the caller's valid() check alone tells it to
        // stop.
        pipe.reset();
    }
    return pipe;
}

void reportReadFailure(JobState& state) {
    // A read that failed because the player was pulled out is reported as removed, and any other
    // as a player failure.
    const bool pulled = DeviceLink::failedByRemoval();
    state.report(failure(pulled ? OutcomeCode::removed : OutcomeCode::playerFailed,
                         text::kReadUsbErrorJob, BoxKind::system));
}

}  // namespace

void deleteJob(JobState& state, HWND window) {
    Completion completion{window};
    const JobInputs& in = state.inputs();
    auto link = std::make_unique<DeviceLink>();
    // The tab index is zero-based and media are numbered from 1, so tab 0 asks for medium 1.
    OwnedHandle pipe = startCommand(state, *link, mediumCodeOf(in.currentTab + 1), in.deleteItem,
                                    CommandIndex::deleteFile);
    if (!pipe.valid())
        return;
    StatusPacket packet{};
    DWORD got = 0;
    if (!ReadFile(pipe.get(), packet.data(), static_cast<DWORD>(packet.size()), &got, nullptr)) {
        reportReadFailure(state);
        return;
    }
    state.setStatusPacket(packet);
    state.jobRunning = 0;
    state.succeed(0);
}

void formatJob(JobState& state, HWND window) {
    Completion completion{window};
    const JobInputs& in = state.inputs();
    auto link = std::make_unique<DeviceLink>();
    OwnedHandle pipe =
        startCommand(state, *link, mediumCodeOf(in.currentMedium), 0, CommandIndex::formatMedium);
    if (!pipe.valid())
        return;
    StatusPacket packet{};
    state.setStatusPacket(packet);
    DWORD ask = static_cast<DWORD>(packet.size());
    while (state.statusCode != kStatusDone) {
        DWORD got = 0;
        // A read that brings nothing would leave the loop waiting for ever.
        if (!ReadFile(pipe.get(), packet.data(), ask, &got, nullptr) || got == 0) {
            reportReadFailure(state);
            return;
        }
        // Each later read asks for what the previous one returned.
        ask = got;
        state.setStatusPacket(packet);
        if (state.statusCode == kStatusEnded)
            break;
    }
    state.jobRunning = 0;
    // An ended status means the player stopped the format without finishing: it counts as a player
    // failure, not a success.
    if (state.statusCode == kStatusEnded)
        state.report(failure(OutcomeCode::playerFailed));
    else
        state.succeed(0);
}

}  // namespace device
