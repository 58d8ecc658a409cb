#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "app/device/codec_call.h"
#include "app/device/device_link.h"
#include "app/device/jobs.h"
#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "app/device/outcome.h"
#include "app/device/pc_files.h"
#include "app/device/piece_writer.h"
#include "common/atomic_file.h"
#include "platform/user/devices.h"
#include "platform/user/messages.h"

namespace device {

namespace fs = std::filesystem;

const char* decoderFor(std::uint8_t selector) {
    // A TOLV3200 stream never stores the first sample's codeword, so its high nibble is 0; a
    // low-rate frame begins with its mode in the top two bits, 1 (TOLV480) or 2 (TOLV720).
    if ((selector & 0xF0u) == 0)
        return kDecodeTolv3200;
    if (selector >= 0x40 && selector <= 0xBF)
        return kDecodeTolv480;
    return nullptr;
}

namespace {

// The smallest WAV file: a header without samples.
constexpr std::uintmax_t kWavHeaderBytes = 44;

bool isRecording(const std::string& path) {
    const std::string extension = extensionOf(fileNameOf(path));
    return extension == "REC" || extension == "rec";
}

enum class Decoding {
    written,          // the WAV file is in place: the recording is not kept
    stopped,          // the job was cancelled: nothing is kept
    keepingRecording  // no WAV file came of it (a box may say why): the recording is kept
};

// Decodes the received recording, still unnamed in recording, into a WAV file beside the
// recording's target, placed as the job's inputs say when a file of that name exists. A
// recording whose target replaced a file with the user's consent takes that file with it.
Decoding decodeReceived(JobState& state, common::AtomicFile& recording, std::uint8_t selector) {
    const JobInputs& in = state.inputs();
    const char* decoder = decoderFor(selector);
    if (decoder == nullptr) {
        state.report(failure(OutcomeCode::conversionFailed,
                             formatText(text::kUnknownRecording, fileNameOf(in.pcFilePath)),
                             BoxKind::application));
        return Decoding::keepingRecording;
    }
    const fs::path wavPath = in.pcFilePath.substr(0, in.pcFilePath.size() - 3) + "wav";
    common::AtomicFile wav(wavPath);
    if (!wav.valid()) {
        state.report(failure(OutcomeCode::pcFileFailed, text::kPcFileOpenFailed, BoxKind::system));
        return Decoding::keepingRecording;
    }
    const int result = callCodec(kCodecLibrary, decoder, recording.writablePath(),
                                 wav.writablePath(), &state.cancellation());
    if (state.cancellation().stopRequested())
        return Decoding::stopped;
    struct stat written {};
    if (result == 0 || ::fstat(wav.descriptor(), &written) != 0 ||
        static_cast<std::uintmax_t>(written.st_size) < kWavHeaderBytes) {
        state.report(failure(OutcomeCode::conversionFailed));
        return Decoding::keepingRecording;
    }
    if (!state.cancellation().finish())
        return Decoding::stopped;
    const fs::path target =
        in.decodedWavTarget == DecodedWavTarget::freeName ? freeNameFor(wavPath) : wav.target();
    const auto replace = in.decodedWavTarget == DecodedWavTarget::replace
                             ? common::AtomicFile::Replace::yes
                             : common::AtomicFile::Replace::no;
    if (!wav.commitAs(target, replace, common::AtomicFile::Durability::flushed)) {
        state.report(failure(OutcomeCode::pcFileFailed, text::kPcFileWriteFailed, BoxKind::system));
        return Decoding::keepingRecording;
    }
    if (in.replaceConfirmed) {
        std::error_code error;
        fs::remove(in.pcFilePath, error);
    }
    state.setPcFilePath(target.string());
    return Decoding::written;
}

// Whether the player still reports the medium of mediumCode: a short reply is the player's
// fault only then; after a pull of the player or the card it is the removal, which is not
// reported as an error.
bool mediumStillPresent(int mediumCode) {
    DeviceLink link;
    OwnedHandle pipe(link.openPipe(PipeSlot::in));
    if (!pipe.valid() ||
        !link.sendCommand(kStatusRequest, 0,
                          static_cast<std::uint16_t>(CommandIndex::statusAndDirectory)))
        return false;
    std::array<std::uint8_t, kSectorBytes> sector{};
    const auto readSector = [&] {
        DWORD got = 0;
        return ReadFile(pipe.get(), sector.data(), static_cast<DWORD>(sector.size()), &got,
                        nullptr) &&
               got == sector.size();
    };
    while (readSector()) {
        const MediumStatus status = parseStatusBlock(sector);
        if (static_cast<int>(status.medium) == mediumOfCode(mediumCode))
            return true;
        if (status.medium > kMmc || status.last)
            return false;
        for (std::uint32_t s = 0; s < status.directorySectors; ++s)
            if (!readSector())
                return false;
    }
    return false;
}

struct Completion {
    JobState& state;
    HWND window;
    ~Completion() {
        if (JobState::UploadLoan loan = state.reclaimUpload(); loan)
            loan.pipe.reset();
        PostMessageA(window, kJobCompleteMessage, 0, 0);
        state.clearConvert();
    }
};

}  // namespace

void uploadJob(JobState& state, HWND window) {
    Completion completion{state, window};
    const JobInputs& in = state.inputs();
    state.bytesDone = 0;
    auto link = std::make_unique<DeviceLink>();
    if (!link->sendCommand(static_cast<std::uint8_t>(in.mediumCode),
                           static_cast<std::uint16_t>(in.uploadItem),
                           static_cast<std::uint16_t>(CommandIndex::readFile))) {
        state.reportLinkFailure();
        return;
    }
    OwnedHandle pipe(link->openPipe(PipeSlot::in));
    if (!pipe.valid()) {
        state.report(
            failure(OutcomeCode::notConnected, text::kInPipeOpenError, BoxKind::systemError));
        return;
    }
    const fs::path target = in.pcFilePath;
    common::AtomicFile file(target);
    if (!file.valid()) {
        state.report(failure(OutcomeCode::pcFileFailed, text::kPcFileOpenFailed, BoxKind::system));
        return;
    }
    const std::uint32_t size = in.uploadEntry ? entrySize(*in.uploadEntry) : 0;
    state.pcFileSize = size;
    const HANDLE in_pipe = pipe.get();
    state.lendUpload({std::move(link), std::move(pipe)});

    // The next piece comes from the player while the writer puts the last one into the file.
    PieceWriter::Written written;
    if (const UploadWatcher& watcher = state.uploadWatcher())
        written = [&watcher, contentPath = file.writablePath()](std::uint64_t total) {
            watcher(contentPath, total);
        };
    PieceWriter writer(file, kPieceBytes, std::move(written));
    std::uint8_t selector = 0;
    state.jobRunning = 1;
    std::uint32_t offset = 0;
    while (offset < size && state.jobRunning == 1) {
        if (!writer.good()) {
            state.report(
                failure(OutcomeCode::pcFileFailed, text::kPcFileWriteFailed, BoxKind::system));
            state.jobRunning = 0;
            return;
        }
        const std::uint32_t wanted =
            std::min<std::uint32_t>(size - offset, static_cast<std::uint32_t>(kPieceBytes));
        const auto ask = static_cast<DWORD>(roundUpToSector(wanted));
        const std::span<std::uint8_t> buffer = writer.nextBuffer();
        DWORD got = 0;
        if (!ReadFile(in_pipe, buffer.data(), ask, &got, nullptr)) {
            // Also the end of a removal: nothing is shown, and no partial file remains. The
            // removal handling took the pipe when the system told of the removal first.
            const bool pulled = DeviceLink::failedByRemoval();
            const bool removalHandled = !state.reclaimUpload();
            if (pulled || removalHandled)
                state.report(failure(OutcomeCode::removed));
            else
                state.reportLinkFailure();
            state.jobRunning = 0;
            return;
        }
        if (got < wanted) {
            state.jobRunning = 0;
            // The pipe goes back first: the check opens one of its own. When the removal
            // handling has taken it, the player is gone.
            JobState::UploadLoan loan = state.reclaimUpload();
            const bool held = static_cast<bool>(loan);
            loan.pipe.reset();
            loan.link.reset();
            if (!held)
                state.report(failure(OutcomeCode::removed));
            else if (mediumStillPresent(in.mediumCode))
                state.report(failure(OutcomeCode::playerFailed, text::kShortRead, BoxKind::system));
            else
                state.report(failure(OutcomeCode::cardMissing));
            return;
        }
        if (offset == 0)
            selector = buffer[0];
        writer.queue(wanted);
        offset += wanted;
        state.bytesDone = offset;
    }
    // A cancelled job keeps nothing: the unfinished file is never linked in.
    if (offset < size) {
        state.report(failure(OutcomeCode::cancelled));
        return;
    }
    if (!writer.finish()) {
        state.report(failure(OutcomeCode::pcFileFailed, text::kPcFileWriteFailed, BoxKind::system));
        state.jobRunning = 0;
        return;
    }
    if (size > 0 && in.convert && isRecording(in.pcFilePath)) {
        const Decoding decoding = decodeReceived(state, file, selector);
        if (decoding == Decoding::stopped) {
            state.jobRunning = 0;
            state.report(failure(OutcomeCode::cancelled));
            return;
        }
        if (decoding == Decoding::written) {
            state.succeed(size);
            return;
        }
    }
    // A cancel that came after the last piece still keeps the file from its name; from here on
    // the upload is done, whatever comes.
    if (!state.cancellation().finish()) {
        state.jobRunning = 0;
        state.report(failure(OutcomeCode::cancelled));
        return;
    }
    const auto replace =
        in.replaceConfirmed ? common::AtomicFile::Replace::yes : common::AtomicFile::Replace::no;
    if (!file.commit(replace, common::AtomicFile::Durability::flushed)) {
        state.report(failure(OutcomeCode::pcFileFailed, text::kPcFileWriteFailed, BoxKind::system));
        return;
    }
    state.succeed(size);
}

}  // namespace device
