/*
 * Sends one PC file to a medium of the player on a worker thread and reports the result into its
 * JobState. downloadJob opens the out pipe, can encode a WAV into a recording inside a temporary
 * folder, checks the name and size, and sends the write-file command with the sector count. It
 * then streams the file in pieces padded to whole sectors and ends with the directory sector from
 * directorySectorFor. On every return, Completion clears the convert flag and posts
 * kJobCompleteMessage to the runner's window.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "app/device/codec_call.h"
#include "app/device/device_link.h"
#include "app/device/jobs.h"
#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "app/device/outcome.h"
#include "app/device/pc_files.h"
#include "app/device/player_names.h"
#include "common/byte_order.h"
#include "common/temporary_files.h"
#include "platform/user/devices.h"
#include "platform/user/messages.h"

namespace device {

namespace fs = std::filesystem;

// Builds the directory entry in a zeroed sector. For example, "SONG.REC" of 1000 bytes gives
// "SONG", a NUL at byte 4, spaces up to the extension "REC", and the size stored little-endian as
// E8 03 00 00.
std::array<std::uint8_t, 512> directorySectorFor(const std::string& fileName, std::uint32_t size) {
    namespace el = entry_layout;
    std::array<std::uint8_t, kSectorBytes> sector{};
    std::fill_n(sector.begin(), el::kNameTailEnd + 1, ' ');
    const auto dot = fileName.rfind('.');
    // The last dot splits the name; without a dot the whole name is the base and the extension is
    // empty.
    const std::string base = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    const std::string extension =
        dot == std::string::npos ? std::string() : fileName.substr(dot + 1);
    // The first 8 characters of the base name, a NUL after a shorter one.
    const std::size_t head = std::min(base.size(), el::kNameLength);
    std::memcpy(sector.data(), base.data(), head);
    if (head < el::kNameLength)
        sector[head] = 0;
    // The extension from byte 8 on; a longer one runs into the following bytes.
    std::memcpy(sector.data() + el::kExtension, extension.data(),
                std::min(extension.size(), el::kNameTailEnd - el::kExtension));
    // The 9th and later characters of a long base name from byte 11 on, then a NUL.
    if (base.size() > el::kNameLength) {
        const std::size_t tail =
            std::min(base.size() - el::kNameLength, el::kNameTailEnd - el::kNameTail);
        std::memcpy(sector.data() + el::kNameTail, base.data() + el::kNameLength, tail);
        sector[el::kNameTail + tail] = 0;
    }
    // The last name-tail byte is always a NUL, even when the tail filled every byte before it.
    sector[el::kNameTailEnd] = 0;
    // Both first-cluster bytes are set to spaces, so neither is zero.
    sector[el::kFirstCluster] = ' ';
    sector[el::kFirstCluster + 1] = ' ';
    common::storeLe32(std::span(sector).subspan(el::kFileSize), size);
    return sector;
}

namespace {

// The sector count travels as a 16-bit command field: at most 65535 sectors, 33,553,920 bytes at
// 512 bytes a sector.
constexpr std::uint64_t kMostSectors = 0xFFFF;

// Any medium other than SMC or MMC, an unknown one included, gets the flash text.
const char* encodedSizeRefusal(int medium) {
    switch (medium) {
        case kSmc:
            return text::kEncodedLargerThanSmc;
        case kMmc:
            return text::kEncodedLargerThanMmc;
        default:
            return text::kEncodedLargerThanFlash;
    }
}

// Only an all-upper or all-lower extension counts; "Wav" does not.
bool isWav(const std::string& path) {
    const std::string extension = extensionOf(fileNameOf(path));
    return extension == "WAV" || extension == "wav";
}

// Runs on every return of downloadJob, including early failures, so the runner always gets its
// completion message.
struct Completion {
    JobState& state;
    HWND window;
    ~Completion() {
        state.clearConvert();
        PostMessageA(window, kJobCompleteMessage, 0, 0);
    }
};

bool writeSectors(HANDLE pipe, std::span<const std::uint8_t> bytes) {
    // Each write takes kSectorBytes from at, so bytes must be a whole number of sectors; callers
    // pass lengths already rounded up.
    for (std::size_t at = 0; at < bytes.size(); at += kSectorBytes) {
        DWORD written = 0;
        if (!WriteFile(pipe, bytes.data() + at, static_cast<DWORD>(kSectorBytes), &written,
                       nullptr) ||
            written != kSectorBytes) {
            // A player pulled out is only counted: its removal is the message.
            DeviceLink::failedByRemoval();
            return false;
        }
    }
    return true;
}

}  // namespace

void downloadJob(JobState& state, HWND window) {
    // Declared first, so it is destroyed last: the message is posted after the pipe is closed and
    // the encoding folder is deleted.
    Completion completion{state, window};
    const JobInputs& in = state.inputs();
    state.transferLength = 0;
    state.pcFileSize = 0;
    auto link = std::make_unique<DeviceLink>();
    OwnedHandle pipe(link->openPipe(PipeSlot::out));
    if (!pipe.valid()) {
        state.report(
            failure(OutcomeCode::notConnected, text::kOutPipeOpenError, BoxKind::systemError));
        return;
    }
    // A recording encoded here lives in a folder of this job, so it never replaces a file of
    // the user, and it is deleted with the folder whatever happens.
    std::optional<common::TemporaryFolder> encodingFolder;
    std::string sendPath = in.pcFilePath;
    // Only a WAV with convert set is encoded; any other file goes as it is.
    if (state.convert() && isWav(in.pcFilePath)) {
        encodingFolder.emplace("tavro-job");
        if (!encodingFolder->valid()) {
            state.report(
                failure(OutcomeCode::pcFileFailed, text::kPcFileOpenFailed, BoxKind::system));
            return;
        }
        const std::string name = fileNameOf(in.pcFilePath);
        // The recording's name swaps the last three characters of the WAV name, so "a.wav" becomes
        // "a.rec".
        const std::string recording =
            (encodingFolder->path() / (name.substr(0, name.size() - 3) + "rec")).string();
        // The state's PC file path follows the recording from here on, even if encoding then
        // fails.
        state.setPcFilePath(recording);
        // A failed or cancelled conversion sends nothing.
        if (callCodec(kCodecLibrary, kEncodeTolv3200, in.pcFilePath, recording,
                      &state.cancellation()) == 0) {
            state.report(failure(state.cancellation().stopRequested()
                                     ? OutcomeCode::cancelled
                                     : OutcomeCode::conversionFailed));
            return;
        }
        sendPath = recording;
    }
    const bool encoded = encodingFolder.has_value();
    state.clearConvert();

    // Only a regular file is opened: the open of a FIFO would wait for a writer.
    const auto length = pcFileLength(sendPath);
    std::ifstream file(sendPath, std::ios::binary);
    if (!length || !file) {
        // A recording that cannot be opened counts as a failed conversion, not as a failed PC
        // file.
        state.report(failure(encoded ? OutcomeCode::conversionFailed : OutcomeCode::pcFileFailed));
        return;
    }
    const std::string pcName = fs::path(sendPath).filename().string();
    const auto playerName = playerNameOf(pcName);
    if (!playerName) {
        state.report(failure(OutcomeCode::badName,
                             formatText(text::kNameNotForPlayer, printableName(pcName)),
                             BoxKind::application));
        state.jobRunning = 0;
        return;
    }
    // For example, 1,000,000 bytes round up to 1954 sectors, well inside both limits.
    if (*length > kLargestFileBytes || roundUpToSector(*length) / kSectorBytes > kMostSectors) {
        state.report(failure(OutcomeCode::tooLarge, text::kFileTooLarge, BoxKind::application));
        state.jobRunning = 0;
        return;
    }
    const auto size = static_cast<std::uint32_t>(*length);
    state.transferLength = size;
    state.pcFileSize = size;
    const int medium = mediumOfCode(in.mediumCode);
    // Only an encoded file is checked against the free memory from the last listing; the refusal
    // also asks for a fresh listing.
    if (encoded && isMedium(medium) && size > in.freeMemory[medium]) {
        state.report(
            failure(OutcomeCode::noSpace, encodedSizeRefusal(medium), BoxKind::application));
        state.jobRunning = 0;
        state.refreshWanted = true;
        return;
    }
    const auto directorySector = directorySectorFor(*playerName, size);
    // The medium code, the number of whole sectors (checked above to fit 16 bits) and the
    // write-file index.
    if (!link->sendCommand(static_cast<std::uint8_t>(in.mediumCode),
                           static_cast<std::uint16_t>(roundUpToSector(size) / kSectorBytes),
                           static_cast<std::uint16_t>(CommandIndex::writeFile))) {
        state.reportLinkFailure();
        return;
    }

    std::vector<std::uint8_t> staging(kPieceBytes);
    // Set before the loop; cancel() or the runner clearing it ends the loop before the next piece.
    state.jobRunning = 1;
    const auto goOn = [&state] {
        return state.jobRunning == 1 && !state.cancellation().stopRequested();
    };
    for (bool first = true; state.transferLength > 0 && goOn(); first = false) {
        const std::uint32_t remaining = state.transferLength;
        const std::uint32_t readLength =
            std::min<std::uint32_t>(remaining, static_cast<std::uint32_t>(kPieceBytes));
        // The last piece is padded to whole sectors, so a 700-byte remainder goes out as 1024
        // bytes.
        const auto sendLength = static_cast<std::size_t>(roundUpToSector(readLength));
        // Zeroing each time keeps bytes of the previous piece out of the padding.
        std::fill(staging.begin(), staging.end(), 0);
        file.read(reinterpret_cast<char*>(staging.data()), readLength);
        if (static_cast<std::uint32_t>(file.gcount()) < readLength) {
            state.report(
                failure(OutcomeCode::pcFileFailed, text::kReadFileError, BoxKind::systemError));
            state.jobRunning = 0;
            return;
        }
        // The first piece of a recording has its start overwritten by the recording header block.
        if (first && encoded)
            std::copy(kRecordingHeaderBlock.begin(), kRecordingHeaderBlock.end(), staging.begin());
        if (!writeSectors(pipe.get(), std::span(staging).first(sendLength))) {
            state.reportLinkFailure();
            state.jobRunning = 0;
            return;
        }
        // transferLength is what the runner's tick turns into progress, so it only falls after a
        // piece has gone out.
        state.transferLength = remaining - readLength;
    }
    // The directory sector makes the file: a cancel that comes after the last data sector is
    // too late to keep it from the player, one that comes before keeps it away.
    if (state.transferLength != 0 || !state.cancellation().finish()) {
        state.jobRunning = 0;
        state.report(failure(OutcomeCode::cancelled));
        return;
    }
    // The listing afterwards tells whether the player stored the file.
    writeSectors(pipe.get(), directorySector);
    state.jobRunning = 0;
    // Succeeds on the size even when the directory sector's write failed; only the next listing
    // shows what the player kept.
    state.succeed(size);
}

}  // namespace device
