#include "app/device/command_checks.h"

#include <algorithm>
#include <thread>

#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "app/device/pc_files.h"

namespace device {

namespace {

constexpr std::uint32_t kFileCountLimit = 500;
constexpr std::uint64_t kMostWriteSectors = 0xFFFF;

const char* sizeRefusal(int medium, bool convertingOtherFile) {
    if (medium == kFlash)
        return convertingOtherFile ? text::kLargerThanFreeMemoryFlashConverted
                                   : text::kLargerThanFlash;
    return text::kLargerThanFreeMemory;
}

const char* countRefusal(int medium) {
    switch (medium) {
        case kSmc:
            return text::kTooManySmcFiles;
        case kMmc:
            return text::kTooManyMmcFiles;
        default:
            return text::kTooManyFlashFiles;
    }
}

// The position of a name among the current medium's listed entries, 1-based.
std::optional<int> listedPosition(const TransferContext& context, const std::string& name) {
    const int medium = context.currentMedium;
    for (int p = 0; p < context.listedCount[medium]; ++p)
        if (formatDeviceRow(context.entries[medium][static_cast<std::size_t>(p)]).name == name)
            return p + 1;
    return std::nullopt;
}

}  // namespace

std::optional<Connection> checkConnection(TransferContext& context, DeviceListView& view) {
    Connection connection{std::make_unique<DeviceLink>(), OwnedHandle()};
    connection.pipe = OwnedHandle(connection.link->openPipe(PipeSlot::in));
    if (!connection.pipe.valid()) {
        showSystemBox(text::kInPipeOpenError, MB_OK | MB_ICONERROR);
        view.setStatusText(text::kFailToConnect);
        context.selectionSource = SelectionSource::none;
        return std::nullopt;
    }
    return connection;
}

bool checkTransformConnection(TransferContext& context) {
    DeviceLink link;
    OwnedHandle pipe(link.openPipe(PipeSlot::in));
    if (!pipe.valid()) {
        showSystemBox(text::kNotConnected, MB_OK | MB_ICONERROR);
        context.selectionSource = SelectionSource::none;
        return false;
    }
    return true;
}

std::optional<std::uint64_t> measurePcFile(TransferContext& context) {
    const auto length = pcFileLength(context.pcFilePath);
    if (length) {
        const auto stored = static_cast<std::uint32_t>(std::min(*length, kLargestFileBytes));
        context.pcFileSize = stored;
        context.transferLength = stored;
    }
    return length;
}

std::optional<std::string> downloadRefusal(TransferContext& context, int mediumCode) {
    const int medium = mediumOfCode(mediumCode);
    if (!isMedium(medium))
        return std::nullopt;
    context.freeMemory[medium] -= context.freeMemory[medium] % 64;
    const std::string extension = extensionOf(fileNameOf(context.pcFilePath));
    const bool wav = extension == "wav" || extension == "WAV";
    const bool converting = context.convertOnTransfer != 0;
    // The protocol carries sizes in 32 bits and a write's length in 16-bit sectors; a WAV file
    // under conversion is judged by its recording in the job.
    if (!(converting && wav) &&
        roundUpToSector(context.pcFileSize) / kSectorBytes > kMostWriteSectors)
        return text::kFileTooLarge;
    if ((!converting || !wav) && context.pcFileSize >= context.freeMemory[medium])
        return sizeRefusal(medium, converting);
    if (context.entryCount[medium] >= kFileCountLimit)
        return countRefusal(medium);
    return std::nullopt;
}

bool startDownload(TransferContext& context, int mediumCode, const RunJob& runJob,
                   const Relist& relist) {
    context.jobKind = JobKind::download;
    context.jobRunning = 1;
    context.mediumCode = mediumCode;
    if (auto refusal = downloadRefusal(context, mediumCode)) {
        showApplicationBox(*refusal);
        finishJob(context, relist);
        return false;
    }
    runJob();
    finishJob(context, relist);
    return true;
}

void finishJob(TransferContext& context, const Relist& relist) {
    context.selectionSource = SelectionSource::none;
    context.jobRunning = 0;
    if (context.skipRefresh == 0)
        relist();
    context.skipRefresh = 0;
}

DeleteOutcome deleteSelectedFiles(TransferContext& context, std::vector<SelectedFile> selection,
                                  const RunJob& runJob, const Relist& relist, DeleteTiming timing) {
    std::sort(selection.begin(), selection.end(),
              [](const SelectedFile& a, const SelectedFile& b) { return a.row < b.row; });
    context.jobKind = JobKind::deleteFile;
    context.jobRunning = 1;
    context.setDeleteProgress(0);
    bool allowed = true;
    int deleted = 0;
    for (std::size_t i = 0; i < selection.size(); ++i) {
        SelectedFile& file = selection[i];
        context.currentDeviceFile = file.name;
        if (context.isBroken(file.name)) {
            showApplicationBox(text::kBrokenFile);
            allowed = false;
        }
        if (!allowed)
            continue;
        context.jobKind = JobKind::deleteFile;
        context.deleteItem = file.row + 1 - deleted;
        context.setDeleteProgress(0);
        context.jobRunning = 1;
        runJob();
        context.jobRunning = 0;
        std::uint8_t status = context.deleteProgress();
        if (status > kStatusDone && status != kStatusEnded) {
            showApplicationBox(text::kDeleteFailed);
            if (context.skipRefresh == 0)
                relist();
            return DeleteOutcome::failed;
        }
        for (int wait = 0; status > 0 && status < kStatusDone; ++wait) {
            if (wait == timing.waits) {
                showApplicationBox(text::kDeleteError);
                if (context.skipRefresh == 0)
                    relist();
                return DeleteOutcome::timedOut;
            }
            std::this_thread::sleep_for(timing.period);
            status = context.deleteProgress();
        }
        if (status == kStatusDone) {
            ++deleted;
            continue;
        }
        // Whether the player removed the file is unknown: list again and find the files still
        // to delete by name; one that is gone is not looked for any more.
        if (context.skipRefresh != 0) {
            finishJob(context, relist);
            return DeleteOutcome::failed;
        }
        relist();
        deleted = 0;
        std::vector<SelectedFile> rest;
        for (std::size_t j = i + 1; j < selection.size(); ++j)
            if (auto position = listedPosition(context, selection[j].name))
                rest.push_back({*position - 1, selection[j].name});
        std::sort(rest.begin(), rest.end(),
                  [](const SelectedFile& a, const SelectedFile& b) { return a.row < b.row; });
        selection.resize(i + 1);
        selection.insert(selection.end(), rest.begin(), rest.end());
    }
    finishJob(context, relist);
    return DeleteOutcome::finished;
}

}  // namespace device
