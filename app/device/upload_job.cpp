#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "app/device/codec_call.h"
#include "app/device/device_link.h"
#include "app/device/jobs.h"
#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "app/device/pc_files.h"
#include "app/device/piece_writer.h"
#include "common/atomic_file.h"
#include "platform/user/devices.h"
#include "platform/user/messages.h"

namespace device {

namespace fs = std::filesystem;

const char* decoderFor(std::uint8_t selector) {
    const unsigned mode = selector & 0xF0u;
    return mode == 0x10 || mode == 0x20 ? kDecodeTolv480 : kDecodeTolv3200;
}

namespace {

// The smallest WAV file: a header without samples.
constexpr std::uintmax_t kWavHeaderBytes = 44;

bool isRecording(const std::string& path) {
    const std::string extension = extensionOf(fileNameOf(path));
    return extension == "REC" || extension == "rec";
}

// Decodes the received recording into a WAV file beside it that replaces no existing file; the
// recording is removed only once the WAV file is complete. Returns the path of the file that
// exists afterwards.
std::string decodeBeside(const std::string& recordingPath, std::uint8_t selector) {
    const fs::path wavPath = recordingPath.substr(0, recordingPath.size() - 3) + "wav";
    common::AtomicFile wav(wavPath);
    if (!wav.valid()) {
        showSystemBox(text::kPcFileOpenFailed);
        return recordingPath;
    }
    const int result =
        callCodec(kCodecLibrary, decoderFor(selector), recordingPath, wav.writablePath());
    struct stat written {};
    if (result == 0 || ::fstat(wav.descriptor(), &written) != 0 ||
        static_cast<std::uintmax_t>(written.st_size) < kWavHeaderBytes)
        return recordingPath;
    const fs::path target = freeNameFor(wavPath);
    if (!wav.commitAs(target, common::AtomicFile::Replace::no,
                      common::AtomicFile::Durability::flushed)) {
        showSystemBox(text::kPcFileWriteFailed);
        return recordingPath;
    }
    std::error_code error;
    fs::remove(recordingPath, error);
    return target.string();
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
                           static_cast<std::uint16_t>(CommandIndex::readFile)))
        return;
    OwnedHandle pipe(link->openPipe(PipeSlot::in));
    if (!pipe.valid()) {
        showSystemBox(text::kInPipeOpenError, MB_OK | MB_ICONERROR);
        return;
    }
    const fs::path target = in.pcFilePath;
    common::AtomicFile file(target);
    if (!file.valid()) {
        showSystemBox(text::kPcFileOpenFailed);
        return;
    }
    const std::uint32_t size = in.uploadEntry ? entrySize(*in.uploadEntry) : 0;
    state.pcFileSize = size;
    const HANDLE in_pipe = pipe.get();
    state.lendUpload({std::move(link), std::move(pipe)});

    // The next piece comes from the player while the writer puts the last one into the file.
    PieceWriter writer(file, kPieceBytes);
    std::uint8_t selector = 0;
    state.jobRunning = 1;
    for (std::uint32_t offset = 0; offset < size && state.jobRunning == 1;) {
        if (!writer.good()) {
            showSystemBox(text::kPcFileWriteFailed);
            state.jobRunning = 0;
            return;
        }
        const std::uint32_t wanted =
            std::min<std::uint32_t>(size - offset, static_cast<std::uint32_t>(kPieceBytes));
        const auto ask = static_cast<DWORD>(roundUpToSector(wanted));
        const std::span<std::uint8_t> buffer = writer.nextBuffer();
        DWORD got = 0;
        if (!ReadFile(in_pipe, buffer.data(), ask, &got, nullptr)) {
            // Also the end of a removal: nothing is shown, and no partial file remains.
            state.jobRunning = 0;
            return;
        }
        if (got < wanted) {
            showSystemBox(text::kShortRead);
            state.jobRunning = 0;
            return;
        }
        if (offset == 0)
            selector = buffer[0];
        writer.queue(wanted);
        offset += wanted;
        state.bytesDone = offset;
    }
    if (!writer.finish()) {
        showSystemBox(text::kPcFileWriteFailed);
        state.jobRunning = 0;
        return;
    }
    const auto replace =
        in.replaceConfirmed ? common::AtomicFile::Replace::yes : common::AtomicFile::Replace::no;
    if (!file.commit(replace, common::AtomicFile::Durability::flushed)) {
        showSystemBox(text::kPcFileWriteFailed);
        return;
    }
    if (size > 0 && in.convert && isRecording(in.pcFilePath))
        state.setPcFilePath(decodeBeside(in.pcFilePath, selector));
}

}  // namespace device
