// The checks and steps of the commands that need no window, shared by the main window and
// tavroctl: the connection check, measuring a PC file, the refusals before a download, the end
// of a job, and the DELETE command's position counting and result check.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/device/device_link.h"
#include "app/device/device_listing.h"
#include "app/device/outcome.h"
#include "app/device/transfer_context.h"

namespace device {

// Runs the job that the context describes under the job runner until it closes (the host's
// modal wait window, or tavroctl's loop).
using RunJob = std::function<void()>;
// Re-lists the current medium into the host's device list (refreshDeviceList with its view).
using Relist = std::function<void()>;

// The link and in pipe that a command holds open until it ends.
struct Connection {
    std::unique_ptr<DeviceLink> link;
    OwnedHandle pipe;
};
// Every command but TRANSFORM: on failure shows "In pipe open error!", sets the status text and
// clears the selection source.
std::optional<Connection> checkConnection(TransferContext& context, DeviceListView& view);
// TRANSFORM's check: the pipe is closed again at once.
bool checkTransformConnection(TransferContext& context);

// pcFileSize and transferLength := the length of pcFilePath (at most 0xFFFFFFFF); both keep
// their values when it cannot be opened. Returns the length.
std::optional<std::uint64_t> measurePcFile(TransferContext& context);

// The refusal of a download to the medium of mediumCode by size or file count (not yet
// presented), or nothing; rounds that medium's free memory down to a multiple of 64 in place.
std::optional<Outcome> downloadRefusal(TransferContext& context, int mediumCode);

// Asked before a download replaces a file of the player (named as listed); true to go on.
using ConfirmReplace = std::function<bool(const std::string& listedName)>;
// The main window's question: "Replace The Existing File %s?" with OK and Cancel.
bool askToReplace(const std::string& listedName);

// The checks before a download (size, count, a name the player can carry, consent to replace a
// file of the name under which the player will store it), then the job, then finishJob. Done
// (with the listed name) only when the re-read listing shows the file at its size; a job that
// sent all its data without the file appearing there ends notStored, with its message.
Outcome startDownload(TransferContext& context, int mediumCode, const RunJob& runJob,
                      const Relist& relist, const ConfirmReplace& confirm = askToReplace);

// After a download, delete or format: re-lists unless a removal was handled during the job.
void finishJob(TransferContext& context, const Relist& relist);

// One selected row of the device list.
struct SelectedFile {
    int row;           // 0-based
    std::string name;  // the row's label
};

struct DeleteTiming {
    std::chrono::milliseconds period{100};
    int waits = 300;
};

// DELETE after the user confirmed: one delete job per selected row (a row selected twice is
// deleted once) in ascending row order, counting down the positions of later files for each
// file the player reported deleted.
// After a failure, a timeout, or a status of 0 or 0xFF the medium is re-listed and the
// remaining files are found again by name, so no shifted row is ever deleted. Done only when
// every selected file was deleted; otherwise the first failure.
Outcome deleteSelectedFiles(TransferContext& context, std::vector<SelectedFile> selection,
                            const RunJob& runJob, const Relist& relist, DeleteTiming timing = {});

}  // namespace device
