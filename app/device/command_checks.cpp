/*
 * Runs the window-free steps of the player commands against a shared TransferContext. These are
 * opening the in pipe as a connection check, measuring the PC file, refusing downloads, and
 * running download and delete jobs through caller-supplied RunJob, Relist and ConfirmReplace
 * functions. Each job step sets jobKind and jobRunning before runJob and reads jobOutcome
 * afterwards. finishJob then clears the selection source and job flag and re-lists unless
 * skipRefresh is set. Whenever the delete loop cannot be sure a file was removed, it rebuilds the
 * rest of its selection from the fresh listing by name.
 */
#include "app/device/command_checks.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "app/device/pc_files.h"
#include "app/device/player_names.h"

namespace device {

namespace {

namespace fs = std::filesystem;

// A medium already holding this many entries takes no further download.
constexpr std::uint32_t kFileCountLimit = 500;
// The largest write the protocol can carry, counted in sectors.
constexpr std::uint64_t kMostWriteSectors = 0xFFFF;

// Picks the message for a file that does not fit. Flash has its own wording, which differs when a
// converted file is being sent.
const char* sizeRefusal(int medium, bool convertingOtherFile) {
    if (medium == kFlash)
        return convertingOtherFile ? text::kLargerThanFreeMemoryFlashConverted
                                   : text::kLargerThanFlash;
    return text::kLargerThanFreeMemory;
}

// Any medium other than SMC or MMC is reported with the flash message.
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

// The name of the PC file that a download sends: the recording's for a WAV file to be encoded.
std::string sentFileName(const TransferContext& context) {
    // Example: with conversion on, "song.wav" becomes "song.rec". With conversion off, or for
    // another extension, the name stays as it is.
    std::string name = fs::path(context.pcFilePath).filename().string();
    const std::string extension = extensionOf(name);
    if (context.convertOnTransfer != 0 && (extension == "wav" || extension == "WAV"))
        name.replace(name.size() - 3, 3, "rec");
    return name;
}

// The listed entry on a medium that the player takes for the same file as name, if any.
const DirectoryEntry* listedEntry(const TransferContext& context, int medium,
                                  const std::string& name) {
    // Guards the array index for a medium code that maps to no medium.
    if (!isMedium(medium))
        return nullptr;
    for (int p = 0; p < context.listedCount[medium]; ++p) {
        const DirectoryEntry& entry = context.entries[medium][static_cast<std::size_t>(p)];
        if (sameListedName(listedNameOf(entry), name))
            return &entry;
    }
    return nullptr;
}

}  // namespace

std::optional<Connection> checkConnection(TransferContext& context, DeviceListView& view) {
    // The link is held by unique_ptr so the Connection can be moved out in the optional while the
    // pipe it opened stays valid.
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
    // Both the link and the pipe are locals, so the pipe closes as this function returns.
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
        // Lengths above kLargestFileBytes are stored clamped, but the unclamped length is still
        // returned to the caller.
        const auto stored = static_cast<std::uint32_t>(std::min(*length, kLargestFileBytes));
        context.pcFileSize = stored;
        context.transferLength = stored;
    }
    return length;
}

std::optional<Outcome> downloadRefusal(TransferContext& context, int mediumCode) {
    const int medium = mediumOfCode(mediumCode);
    if (!isMedium(medium))
        return std::nullopt;
    // Example: 1000 bytes free becomes 960. The rounded value stays in the context for later
    // checks.
    context.freeMemory[medium] -= context.freeMemory[medium] % 64;
    const std::string extension = extensionOf(fileNameOf(context.pcFilePath));
    const bool wav = extension == "wav" || extension == "WAV";
    const bool converting = context.convertOnTransfer != 0;
    // The protocol carries sizes in 32 bits and a write's length in 16-bit sectors; a WAV file
    // under conversion is judged by its recording in the job.
    if (!(converting && wav) &&
        roundUpToSector(context.pcFileSize) / kSectorBytes > kMostWriteSectors)
        return failure(OutcomeCode::tooLarge, text::kFileTooLarge, BoxKind::application);
    // The comparison is >=, so a file exactly as large as the free memory is refused too.
    if ((!converting || !wav) && context.pcFileSize >= context.freeMemory[medium])
        return failure(OutcomeCode::noSpace, sizeRefusal(medium, converting), BoxKind::application);
    if (context.entryCount[medium] >= kFileCountLimit)
        return failure(OutcomeCode::fileCount, countRefusal(medium), BoxKind::application);
    return std::nullopt;
}

bool askToReplace(const std::string& listedName) {
    return showApplicationBox(formatText(text::kReplaceExisting, listedName), MB_OKCANCEL) == IDOK;
}

Outcome startDownload(TransferContext& context, int mediumCode, const RunJob& runJob,
                      const Relist& relist, const ConfirmReplace& confirm) {
    context.jobKind = JobKind::download;
    context.jobRunning = 1;
    context.mediumCode = mediumCode;
    // Every refusal is shown to the user and then ends the job like a finished one, so jobRunning
    // is cleared and the list refreshed.
    const auto refuse = [&](const Outcome& refusal) {
        present(refusal);
        finishJob(context, relist);
        return refusal;
    };
    if (auto refusal = downloadRefusal(context, mediumCode))
        return refuse(*refusal);
    const std::string pcName = sentFileName(context);
    const auto stored = storedNameOf(pcName);
    if (!stored)
        return refuse(failure(OutcomeCode::badName,
                              formatText(text::kNameNotForPlayer, printableName(pcName)),
                              BoxKind::application));
    const int medium = mediumOfCode(mediumCode);
    // The check uses the name the player will store, not the PC name. Declining the replacement
    // ends the command with exists and no message of its own.
    if (const DirectoryEntry* existing = listedEntry(context, medium, *stored);
        existing != nullptr && !confirm(formatDeviceRow(*existing).name))
        return refuse(failure(OutcomeCode::exists));
    runJob();
    // Copied before finishJob, since the re-listing it may trigger must not change the job's
    // result.
    Outcome outcome = context.jobOutcome;
    outcome.listedName = *stored;
    finishJob(context, relist);
    if (!outcome.succeeded())
        return outcome;
    // Without a ready medium no listing is trusted, so the download counts as not stored.
    const DirectoryEntry* kept =
        context.currentMediumReady != 0 ? listedEntry(context, medium, *stored) : nullptr;
    // Done only when the entry is listed with exactly the PC file's size. A missing entry or a
    // size mismatch falls through to notStored.
    if (kept != nullptr && entrySize(*kept) == context.pcFileSize)
        return outcome;
    // The job sent everything: only the listing tells that the player did not keep the file.
    Outcome notStored = presented(failure(
        OutcomeCode::notStored, formatText(text::kNotStored, pcName), BoxKind::application));
    notStored.listedName = *stored;
    return notStored;
}

void finishJob(TransferContext& context, const Relist& relist) {
    context.selectionSource = SelectionSource::none;
    context.jobRunning = 0;
    if (context.skipRefresh == 0)
        relist();
    context.skipRefresh = 0;
}

Outcome deleteSelectedFiles(TransferContext& context, std::vector<SelectedFile> selection,
                            const RunJob& runJob, const Relist& relist, DeleteTiming timing) {
    // std::unique only drops adjacent duplicates, so the rows are sorted first.
    std::sort(selection.begin(), selection.end(),
              [](const SelectedFile& a, const SelectedFile& b) { return a.row < b.row; });
    // A row named twice (twice by position, or by position and name) is deleted once: the
    // counting down of later positions assumes each row once.
    selection.erase(
        std::unique(selection.begin(), selection.end(),
                    [](const SelectedFile& a, const SelectedFile& b) { return a.row == b.row; }),
        selection.end());
    context.jobKind = JobKind::deleteFile;
    context.jobRunning = 1;
    context.setDeleteProgress(0);
    // The first failure stays the command's outcome; the other files are still worked on as
    // the command's checks allow.
    std::optional<Outcome> failed;
    // Every failure is shown, but only the first is kept as the result.
    const auto fail = [&failed](Outcome outcome) {
        present(outcome);
        if (!failed)
            failed = std::move(outcome);
    };
    // After a file whose status request failed, no further file is deleted.
    bool refused = false;
    int deleted = 0;
    for (std::size_t i = 0; i < selection.size(); ++i) {
        SelectedFile& file = selection[i];
        context.currentDeviceFile = file.name;
        // A broken file fails and also sets refused, which skips this file and every later one.
        if (context.isBroken(file.name)) {
            fail(failure(OutcomeCode::brokenFile, text::kBrokenFile, BoxKind::application));
            refused = true;
        }
        if (refused)
            continue;
        context.jobKind = JobKind::deleteFile;
        // Example: selecting rows 3 and 7, once row 3 is deleted, the file at row 7 is item 7 + 1
        // - 1 = 7, because it moved up one place.
        context.deleteItem = file.row + 1 - deleted;
        context.setDeleteProgress(0);
        context.jobRunning = 1;
        runJob();
        context.jobRunning = 0;
        const Outcome job = context.jobOutcome;
        std::uint8_t status = context.deleteProgress();
        // A status past kStatusDone other than kStatusEnded is an error report from the player. It
        // ends the whole command at once.
        if (job.succeeded() && status > kStatusDone && status != kStatusEnded) {
            fail(failure(OutcomeCode::playerFailed, text::kDeleteFailed, BoxKind::application));
            if (context.skipRefresh == 0)
                relist();
            return *failed;
        }
        // A status between 0 and kStatusDone means the player is still working. With the default
        // timing it is polled every 100 ms for up to 300 polls, about 30 seconds, before the
        // delete is declared an error.
        for (int wait = 0; job.succeeded() && status > 0 && status < kStatusDone; ++wait) {
            if (wait == timing.waits) {
                fail(failure(OutcomeCode::playerFailed, text::kDeleteError, BoxKind::application));
                if (context.skipRefresh == 0)
                    relist();
                return *failed;
            }
            std::this_thread::sleep_for(timing.period);
            status = context.deleteProgress();
        }
        // Only a successful job with kStatusDone counts as deleted and shifts the positions of
        // later rows.
        if (job.succeeded() && status == kStatusDone) {
            ++deleted;
            continue;
        }
        // Whether the player removed the file is unknown: list again and find the files still
        // to delete by name; one that is gone is not looked for any more.
        if (context.skipRefresh != 0) {
            finishJob(context, relist);
            return failed.value_or(failure(OutcomeCode::removed));
        }
        relist();
        // Positions now come straight from the new listing, so no earlier deletions need
        // subtracting.
        deleted = 0;
        // A file still listed after its job was not deleted. A failed job keeps its own outcome; a
        // job that ran becomes playerFailed.
        if (listedPosition(context, file.name) && !failed)
            failed = job.succeeded() ? failure(OutcomeCode::playerFailed) : job;
        std::vector<SelectedFile> rest;
        // Files no longer listed are dropped. The rest get their fresh 0-based rows.
        for (std::size_t j = i + 1; j < selection.size(); ++j)
            if (auto position = listedPosition(context, selection[j].name))
                rest.push_back({*position - 1, selection[j].name});
        std::sort(rest.begin(), rest.end(),
                  [](const SelectedFile& a, const SelectedFile& b) { return a.row < b.row; });
        // Keeps the files already handled and replaces the remainder with the re-found ones. Index
        // i + 1 is then the next file to work on.
        selection.resize(i + 1);
        selection.insert(selection.end(), rest.begin(), rest.end());
    }
    finishJob(context, relist);
    return failed.value_or(Outcome{});
}

}  // namespace device
