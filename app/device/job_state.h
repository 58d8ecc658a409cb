// What one job works on: a copy of the inputs that the handler put into the TransferContext, and
// the fields through which the job reports. The job thread and the job runner share it; the
// runner copies the reports back into the TransferContext when it closes, so a job that outlives
// its runner writes only into its own state and never into the context of a later job.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/device/cancellation.h"
#include "app/device/device_link.h"
#include "app/device/outcome.h"
#include "app/device/records.h"
#include "app/device/transfer_context.h"

namespace device {

struct JobInputs {
    JobKind kind = JobKind::upload;
    std::string pcFilePath;
    std::string deviceFile;
    int mediumCode = mediumCodeOf(kFlash);
    int uploadItem = 0;
    int deleteItem = 0;
    int jobMedium = kFlash;
    int currentTab = 0;
    int currentMedium = kFlash;
    bool convert = false;
    bool proceed = false;
    bool replaceConfirmed = false;
    DecodedWavTarget decodedWavTarget = DecodedWavTarget::freeName;
    std::array<std::uint32_t, kMediumSlots> freeMemory{};
    // The listed entry of the file to upload; absent when the position was not listed.
    std::optional<DirectoryEntry> uploadEntry;

    static JobInputs from(const TransferContext& context);
};

// Told, for a host that reads an upload's PC file while it arrives, a name under which the content
// can be opened while the job holds it and how many of its bytes are written, after every piece.
using UploadWatcher = std::function<void(const std::string& contentPath, std::uint64_t written)>;

class JobState {
public:
    explicit JobState(JobInputs inputs);

    const JobInputs& inputs() const { return inputs_; }

    // Progress, read by the runner's timer while the job runs.
    std::atomic<std::uint32_t> bytesDone{0};
    std::atomic<std::uint32_t> pcFileSize{0};
    std::atomic<std::uint32_t> transferLength{0};
    std::atomic<std::uint8_t> jobRunning{1};
    std::atomic<std::uint8_t> statusCode{0};
    // Set by a download's size refusal: the handler re-lists after it.
    std::atomic<bool> refreshWanted{false};

    // How the job ended. report() presents a failure's message (the box the job shows at that
    // point) and keeps the first failure; succeed() marks a job that did all it was asked. A job
    // that ends with neither broke off without a word: the player's failure.
    void report(const Outcome& failure);
    // A request to the player failed and showed its own message: the removal when it met a
    // pulled-out player, otherwise the player's failure.
    void reportLinkFailure();
    void succeed(std::uint64_t bytesMoved);
    Outcome outcome() const;

    void setStatusPacket(const StatusPacket& packet);
    StatusPacket statusPacket() const;
    // The PC file that exists after the job (the WAV after a conversion, ...).
    void setPcFilePath(std::string path);
    std::string pcFilePath() const;
    void clearConvert() { convert_ = false; }
    bool convert() const { return convert_; }
    // Set before the job starts.
    void setUploadWatcher(UploadWatcher watcher) { uploadWatcher_ = std::move(watcher); }
    const UploadWatcher& uploadWatcher() const { return uploadWatcher_; }
    // Stopped by the runner's cancel(); a job finishes it just before the step that completes
    // its work (the commit of a PC file, the closing directory sector), which a stop then no
    // longer prevents.
    CancellationToken& cancellation() { return cancellation_; }
    const CancellationToken& cancellation() const { return cancellation_; }

    // The upload lends its link and in pipe to the runner's removal handling. Either the removal
    // handling takes them (and releases them) or the job reclaims them at its end: they change
    // hands at most once.
    struct UploadLoan {
        std::unique_ptr<DeviceLink> link;
        OwnedHandle pipe;
        explicit operator bool() const { return link != nullptr; }
    };
    void lendUpload(UploadLoan loan);
    // The job's side; empty when the removal handling has taken them.
    UploadLoan reclaimUpload();
    // The removal handling's side; empty when nothing is lent.
    UploadLoan takeUpload();

private:
    const JobInputs inputs_;
    mutable std::mutex mutex_;
    StatusPacket statusPacket_{};
    std::string pcFilePath_;
    std::atomic<bool> convert_;
    UploadLoan loan_;
    std::optional<Outcome> failure_;
    std::optional<std::uint64_t> bytesMoved_;
    const std::uint64_t removalsAtStart_ = DeviceLink::removalsSeen();
    UploadWatcher uploadWatcher_;
    CancellationToken cancellation_;
};

}  // namespace device
