/*
 * Builds what the PC sees of a medium: the files it lists, the root directory sectors rewritten
 * into the PC's form, and the status block. The status block takes its file count and directory
 * sector count from the other two functions, so all three agree on one volume.
 */
#include "player/listing.h"

#include <algorithm>

#include "common/byte_order.h"
#include "player/medium.h"
#include "player/pc_entry.h"
#include "usb/player_protocol.h"

namespace player {

namespace sb = protocol::status_block;

std::vector<RootEntry> listedFiles(const FatVolume& volume) {
    std::vector<RootEntry> files = scanRoot(volume);
    // scanRoot's order is kept, and that order fixes the file numbers.
    std::erase_if(files, [](const RootEntry& e) { return !e.isFile(); });
    return files;
}

std::vector<std::uint8_t> directorySectors(const FatVolume& volume) {
    std::size_t slots = volume.rootSlotCount();
    std::size_t end = slots;
    for (std::size_t i = 0; i < slots; ++i)
        if (volume.rootSlot(i)[0] == kEndOfDirectory) {
            end = i;
            break;
        }
    // Up to and with the sector holding the end mark, or every slot there is. A root whose entry
    // count is no whole number of sectors ends in a partial sector, sent zero-filled.
    std::size_t sectorCount =
        (std::min(slots, end + 1) + protocol::kEntriesPerSector - 1) / protocol::kEntriesPerSector;
    std::vector<std::uint8_t> sectors(sectorCount * protocol::kSectorBytes, 0);
    // First pass: raw slots up to the last sent one. Each live slot before the end mark gets first
    // cluster 0 at byte 26, so the PC skips it until the loop below writes the listed files back.
    // Stopping at slots leaves a partial last sector zero-filled.
    for (std::size_t i = 0; i < std::min(slots, sectorCount * protocol::kEntriesPerSector); ++i) {
        auto slot = volume.rootSlot(i);
        std::copy(slot.begin(), slot.end(), sectors.begin() + static_cast<long>(i * 32));
        if (i < end && slot[0] != kDeletedMark)
            common::storeLe16(std::span(sectors).subspan(i * 32 + 26), 0);
    }
    for (const RootEntry& file : listedFiles(volume)) {
        auto cluster = static_cast<std::uint16_t>(file.firstCluster());
        if (cluster == 0)
            cluster = kEmptyFileClusterMark;
        DirSlot shown = file.raw;
        if (file.longName) {
            if (auto pcForm = listingEntry(*file.longName, cluster, file.size()))
                shown = *pcForm;
        }
        common::storeLe16(std::span(shown).subspan(26), cluster);
        std::copy(shown.begin(), shown.end(),
                  sectors.begin() + static_cast<long>(file.shortSlot * 32));
    }
    return sectors;
}

StatusBlock statusBlock(Medium medium, const FatVolume* volume, std::uint32_t deviceSectors,
                        bool last) {
    StatusBlock block{};
    std::span b(block);
    common::storeBe32(b.subspan(sb::kMedium), static_cast<std::uint32_t>(medium));
    common::storeBe32(b.subspan(sb::kTotalSectors), deviceSectors);
    if (volume) {
        const FatGeometry& g = volume->geometry();
        // These fields are set only when a volume exists, so a medium without one reports zeros.
        // Free sectors are free clusters times sectors per cluster: 100 free clusters of 4 sectors
        // report 400.
        common::storeBe32(b.subspan(sb::kFileSystemState), 1);
        common::storeBe32(b.subspan(sb::kFreeSectors),
                          volume->freeClusterCount() * g.sectorsPerCluster);
        common::storeBe32(b.subspan(sb::kFileCount),
                          static_cast<std::uint32_t>(listedFiles(*volume).size()));
        common::storeBe32(
            b.subspan(sb::kDirectorySectors),
            static_cast<std::uint32_t>(directorySectors(*volume).size() / protocol::kSectorBytes));
    }
    if (last) {
        block[sb::kLastMark] = sb::kLastMarkFirst;
        block[sb::kLastMark + 1] = sb::kLastMarkSecond;
    }
    return block;
}

}  // namespace player
