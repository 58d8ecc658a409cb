// The process-wide record through which the window hands a job to the job runner and through
// which the device side reports back, with the process-wide strings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/device/outcome.h"
#include "app/device/records.h"

namespace device {

// Which pane the user touched last.
enum class SelectionSource : int { none = 0, pcList = 1, deviceList = 2, typeFilter = 4 };

struct TransferContext {
    int currentTab = 0;
    int currentMedium = kFlash;
    int jobMedium = kFlash;
    int mediumCode = mediumCodeOf(kFlash);
    JobKind jobKind = JobKind::upload;
    std::uint8_t jobRunning = 0;
    std::string pcFilePath;
    std::uint32_t pcFileSize = 0;
    std::uint32_t transferLength = 0;
    int uploadItem = 0;
    int deleteItem = 0;
    std::uint8_t replaceConfirmed = 0;
    std::uint8_t proceed = 0;
    std::uint8_t convertOnTransfer = 0;
    DecodedWavTarget decodedWavTarget = DecodedWavTarget::freeName;
    std::array<std::uint8_t, kMediumSlots> mediumPresent{};  // [1..3]
    std::uint8_t currentMediumReady = 0;
    std::array<std::uint32_t, kMediumSlots> freeMemory{};
    std::array<std::uint32_t, kMediumSlots> entryCount{};
    // The size in sectors that each medium's last status block reported.
    std::array<std::uint32_t, kMediumSlots> mediumSectors{};
    // Every listable entry of the last listing of each medium, in the player's order.
    std::array<std::vector<DirectoryEntry>, kMediumSlots> entries{};
    std::array<int, kMediumSlots> listedCount{};
    StatusPacket statusPacket{};
    int deleteTick = 0;
    std::uint32_t bytesDone = 0;
    SelectionSource selectionSource = SelectionSource::typeFilter;
    std::uint8_t dragFromDevice = 0;
    int filterIndex = 0;
    std::uint8_t filterEdited = 0;
    std::uint8_t skipRefresh = 0;
    // How the last job ended, as its runner closed.
    Outcome jobOutcome;

    // The names of the player files whose status request failed, newest first; the list lives as
    // long as the program and is never emptied.
    std::vector<std::string> brokenFiles;

    // The process-wide strings: the folder of the PC list (ending in a separator) and the
    // player file being worked on.
    std::string currentPcFolder;
    std::string currentDeviceFile;

    std::uint8_t deleteProgress() const { return statusPacket[0]; }
    void setDeleteProgress(std::uint8_t code) { statusPacket[0] = code; }
    bool isBroken(const std::string& name) const;
    // The entry that the last listing stored at a 1-based position, if any.
    const DirectoryEntry* listedEntry(int medium, int position) const;
};

// The one context of the process.
TransferContext& processTransferContext();

}  // namespace device
