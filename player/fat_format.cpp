/*
 * Chooses a FAT12 or FAT16 layout for a sector count and writes it. formatLayout tries cluster
 * sizes 1, 2, 4 up to 64 sectors and keeps the first whose cluster count suits the type picked by
 * medium size. formatVolume turns that geometry into a boot sector, FAT copies and an empty root
 * directory.
 */
#include "player/fat_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "player/fat_layout.h"

namespace player {
namespace {

namespace bs = fat_layout::boot_sector;

constexpr std::uint32_t kReservedSectors = 1;
constexpr std::uint32_t kFatCount = 2;
constexpr std::uint32_t kMaxSectorsPerCluster = 64;
// These values only fill the boot sector's track and head fields; the layout does not depend on
// them.
constexpr std::uint16_t kSectorsPerTrack = 32;
constexpr std::uint16_t kHeads = 64;

// Bytes per FAT are 1.5 per entry for FAT12, rounded up, and 2 for FAT16. For 1002 entries FAT12
// needs (3006+1)/2 = 1503 bytes, rounded up to 3 sectors.
std::uint32_t fatSectorsFor(FatType type, std::uint32_t clusters) {
    std::uint64_t entries = std::uint64_t{clusters} + kFirstDataCluster;
    std::uint64_t bytes = type == FatType::fat12 ? (entries * 3 + 1) / 2 : entries * 2;
    return static_cast<std::uint32_t>((bytes + protocol::kSectorBytes - 1) /
                                      protocol::kSectorBytes);
}

}  // namespace

std::optional<FatGeometry> formatLayout(std::uint32_t totalSectors) {
    // The type follows medium size alone: 32767 sectors stay FAT12, while 32768 (16 MiB) get
    // FAT16.
    FatType type = std::uint64_t{totalSectors} * protocol::kSectorBytes < kFat16FromBytes
                       ? FatType::fat12
                       : FatType::fat16;
    for (std::uint32_t spc = 1; spc <= kMaxSectorsPerCluster; spc *= 2) {
        FatGeometry g;
        g.type = type;
        g.sectorsPerCluster = spc;
        g.reservedSectors = kReservedSectors;
        g.fatCount = kFatCount;
        g.rootEntries = kFormatRootEntries;
        g.totalSectors = totalSectors;
        // Sized for the clusters there would be without the FATs: a little generous, always enough.
        std::uint32_t overhead = g.reservedSectors + g.rootSectors();
        // Reserved and root sectors do not depend on cluster size, so no larger cluster can help.
        if (overhead >= totalSectors)
            return std::nullopt;
        g.fatSectors = fatSectorsFor(type, (totalSectors - overhead) / spc);
        // The FATs fill the medium; larger clusters shrink them, so the next size is tried.
        if (g.firstDataSector() >= totalSectors)
            continue;
        g.clusterCount = (totalSectors - g.firstDataSector()) / spc;
        // These are the same cluster bounds readGeometry uses to decide the type, so a formatted
        // volume reads back as the type written.
        bool fits = type == FatType::fat12
                        ? g.clusterCount >= 1 && g.clusterCount <= kMaxFat12Clusters
                        : g.clusterCount > kMaxFat12Clusters && g.clusterCount <= kMaxFat16Clusters;
        if (fits)
            return g;
    }
    return std::nullopt;
}

bool formatVolume(BlockDevice& device, std::uint32_t volumeId) {
    auto layout = formatLayout(device.sectorCount());
    if (!layout)
        return false;
    const FatGeometry& g = *layout;

    // Fields not set here stay zero. A medium over 65535 sectors thus leaves the 16-bit total at
    // 0, which sends readers to the 32-bit field.
    std::vector<std::uint8_t> boot(protocol::kSectorBytes, 0);
    std::span b(boot);
    b[bs::kJump] =
        0xEB;  // jump over the parameter block to an endless loop: the medium is not bootable
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(&boot[bs::kOemName], "TAVRO1.0", 8);
    common::storeLe16(b.subspan(bs::kBytesPerSector), protocol::kSectorBytes);
    b[bs::kSectorsPerCluster] = static_cast<std::uint8_t>(g.sectorsPerCluster);
    common::storeLe16(b.subspan(bs::kReservedSectors),
                      static_cast<std::uint16_t>(g.reservedSectors));
    b[bs::kFatCount] = static_cast<std::uint8_t>(g.fatCount);
    common::storeLe16(b.subspan(bs::kRootEntries), static_cast<std::uint16_t>(g.rootEntries));
    if (g.totalSectors <= 0xFFFF)
        common::storeLe16(b.subspan(bs::kTotalSectors16),
                          static_cast<std::uint16_t>(g.totalSectors));
    else
        common::storeLe32(b.subspan(bs::kTotalSectors32), g.totalSectors);
    b[bs::kMedia] = kFixedDiskMedia;
    common::storeLe16(b.subspan(bs::kFatSectors), static_cast<std::uint16_t>(g.fatSectors));
    common::storeLe16(b.subspan(bs::kSectorsPerTrack), kSectorsPerTrack);
    common::storeLe16(b.subspan(bs::kHeads), kHeads);
    b[bs::kDriveNumber] = 0x80;
    b[bs::kExtendedSignature] = 0x29;  // extended boot signature: id, label and type follow
    common::storeLe32(b.subspan(bs::kVolumeId), volumeId);
    std::memcpy(&boot[bs::kVolumeLabel], "NO NAME    ", 11);
    std::memcpy(&boot[bs::kFileSystemType], g.type == FatType::fat12 ? "FAT12   " : "FAT16   ", 8);
    // Bytes EB FE are a short jump to itself.
    b[bs::kBootCode] = 0xEB;
    b[bs::kBootCode + 1] = 0xFE;
    b[bs::kSignature] = bs::kSignatureFirst;
    b[bs::kSignature + 1] = bs::kSignatureSecond;

    std::vector<std::uint8_t> fat(std::size_t{g.fatSectors} * protocol::kSectorBytes, 0);
    // FAT entries 0 and 1 are reserved: entry 0 carries the media byte and entry 1 an end-of-chain
    // value. FAT12 packs both into F8 FF FF; FAT16 stores 0xFFF8 and 0xFFFF.
    if (g.type == FatType::fat12) {
        fat[0] = kFixedDiskMedia;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
    } else {
        common::storeLe16(fat, 0xFF00 | kFixedDiskMedia);
        common::storeLe16(std::span(fat).subspan(2), 0xFFFF);
    }
    std::vector<std::uint8_t> root(std::size_t{g.rootSectors()} * protocol::kSectorBytes, 0);

    // The boot sector goes last, so that a format cut short leaves no half-valid volume behind.
    std::vector<std::uint8_t> cleared(protocol::kSectorBytes, 0);
    // Zeroing sector 0 first removes the old boot signature, so readGeometry rejects the device
    // until the final write.
    device.write(0, cleared);
    for (std::uint32_t copy = 0; copy < g.fatCount; ++copy)
        device.write(g.firstFatSector() + copy * g.fatSectors, fat);
    device.write(g.firstRootSector(), root);
    device.write(0, boot);
    return true;
}

}  // namespace player
