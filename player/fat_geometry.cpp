/*
 * Reads a FAT12/FAT16 layout back from a boot sector and checks it against the device, returning
 * nothing on any inconsistency. The type is derived from the cluster count, not from the type
 * label the boot sector carries.
 */
#include "player/fat_geometry.h"

#include <bit>

#include "common/byte_order.h"
#include "player/fat_layout.h"

namespace player {

namespace bs = fat_layout::boot_sector;

std::optional<FatGeometry> readGeometry(std::span<const std::uint8_t> boot,
                                        std::uint32_t deviceSectors) {
    if (boot.size() < protocol::kSectorBytes || boot[bs::kSignature] != bs::kSignatureFirst ||
        boot[bs::kSignature + 1] != bs::kSignatureSecond)
        return std::nullopt;
    if (common::loadLe16(boot.subspan(bs::kBytesPerSector)) != protocol::kSectorBytes)
        return std::nullopt;
    FatGeometry g;
    g.sectorsPerCluster = boot[bs::kSectorsPerCluster];
    g.reservedSectors = common::loadLe16(boot.subspan(bs::kReservedSectors));
    g.fatCount = boot[bs::kFatCount];
    g.rootEntries = common::loadLe16(boot.subspan(bs::kRootEntries));
    std::uint32_t total16 = common::loadLe16(boot.subspan(bs::kTotalSectors16));
    // A zero 16-bit total means the 32-bit field holds the count.
    g.totalSectors = total16 != 0 ? total16 : common::loadLe32(boot.subspan(bs::kTotalSectors32));
    g.fatSectors = common::loadLe16(boot.subspan(bs::kFatSectors));
    if (g.sectorsPerCluster == 0 || !std::has_single_bit(g.sectorsPerCluster) ||
        g.reservedSectors == 0 || g.fatCount == 0 || g.rootEntries == 0 || g.fatSectors == 0)
        return std::nullopt;
    // The volume may be smaller than the device but never larger.
    if (g.totalSectors > deviceSectors || g.firstDataSector() >= g.totalSectors)
        return std::nullopt;
    g.clusterCount = (g.totalSectors - g.firstDataSector()) / g.sectorsPerCluster;
    if (g.clusterCount == 0 || g.clusterCount > kMaxFat16Clusters)
        return std::nullopt;
    g.type = g.clusterCount <= kMaxFat12Clusters ? FatType::fat12 : FatType::fat16;
    // The FAT must have an entry for every cluster.
    std::uint64_t fatBytesNeeded =
        g.type == FatType::fat12 ? ((static_cast<std::uint64_t>(g.clusterCount) + 2) * 3 + 1) / 2
                                 : (static_cast<std::uint64_t>(g.clusterCount) + 2) * 2;
    // Example: 4000 FAT12 clusters need (4002*3+1)/2 = 6003 bytes, so fatSectors must be at least
    // 12.
    if (fatBytesNeeded > static_cast<std::uint64_t>(g.fatSectors) * protocol::kSectorBytes)
        return std::nullopt;
    return g;
}

}  // namespace player
