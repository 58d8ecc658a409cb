/*
 * Copies the job's fields out of a TransferContext into JobInputs, then keeps under one mutex what
 * the job thread reports for the runner to read: the first failure, the bytes moved, the latest
 * status packet, the PC path and the lent upload link. outcome() turns these into one Outcome. A
 * kept failure wins over everything else, a call to succeed() gives the bytes and the path, and
 * neither counts as the player's failure.
 */
#include "app/device/job_state.h"

namespace device {

JobInputs JobInputs::from(const TransferContext& context) {
    JobInputs inputs;
    inputs.kind = context.jobKind;
    inputs.pcFilePath = context.pcFilePath;
    inputs.deviceFile = context.currentDeviceFile;
    inputs.mediumCode = context.mediumCode;
    inputs.uploadItem = context.uploadItem;
    inputs.deleteItem = context.deleteItem;
    inputs.jobMedium = context.jobMedium;
    inputs.currentTab = context.currentTab;
    inputs.currentMedium = context.currentMedium;
    inputs.convert = context.convertOnTransfer != 0;
    inputs.proceed = context.proceed != 0;
    inputs.replaceConfirmed = context.replaceConfirmed != 0;
    inputs.decodedWavTarget = context.decodedWavTarget;
    inputs.freeMemory = context.freeMemory;
    // The entry is copied into the optional, so the inputs keep it even after the context's
    // listing changes.
    if (const DirectoryEntry* entry = context.listedEntry(context.jobMedium, context.uploadItem))
        inputs.uploadEntry = *entry;
    return inputs;
}

JobState::JobState(JobInputs inputs)
    : inputs_(std::move(inputs)), pcFilePath_(inputs_.pcFilePath), convert_(inputs_.convert) {}

void JobState::report(const Outcome& failure) {
    // The box is shown before the lock is taken, so a modal message never holds the mutex. Every
    // report is shown, but only the first failure is kept.
    present(failure);
    std::lock_guard lock(mutex_);
    if (!failure_)
        failure_ = failure;
}

void JobState::reportLinkFailure() {
    // removalsAtStart_ is sampled when the state is built, so a count above it means the player
    // was removed during this job.
    report(failure(DeviceLink::removalsSeen() > removalsAtStart_ ? OutcomeCode::removed
                                                                 : OutcomeCode::playerFailed));
}

void JobState::succeed(std::uint64_t bytesMoved) {
    std::lock_guard lock(mutex_);
    bytesMoved_ = bytesMoved;
}

Outcome JobState::outcome() const {
    std::lock_guard lock(mutex_);
    if (failure_)
        return *failure_;
    // Neither report() nor succeed() was called: the job broke off without a word.
    if (!bytesMoved_)
        return failure(OutcomeCode::playerFailed);
    Outcome done;
    done.bytesMoved = *bytesMoved_;
    done.pcPath = pcFilePath_;
    return done;
}

void JobState::setStatusPacket(const StatusPacket& packet) {
    std::lock_guard lock(mutex_);
    statusPacket_ = packet;
    // statusCode mirrors the packet's first byte atomically, so the runner's timer can read it
    // without the lock.
    statusCode = packet[0];
}

StatusPacket JobState::statusPacket() const {
    std::lock_guard lock(mutex_);
    return statusPacket_;
}

void JobState::setPcFilePath(std::string path) {
    std::lock_guard lock(mutex_);
    pcFilePath_ = std::move(path);
}

std::string JobState::pcFilePath() const {
    std::lock_guard lock(mutex_);
    return pcFilePath_;
}

void JobState::lendUpload(UploadLoan loan) {
    std::lock_guard lock(mutex_);
    loan_ = std::move(loan);
}

JobState::UploadLoan JobState::reclaimUpload() {
    std::lock_guard lock(mutex_);
    return std::move(loan_);
}

JobState::UploadLoan JobState::takeUpload() {
    std::lock_guard lock(mutex_);
    return std::move(loan_);
}

}  // namespace device
