#include "player/fat_geometry.h"

#include <bit>

#include "common/byte_order.h"

namespace player {

std::optional<FatGeometry> readGeometry(std::span<const std::uint8_t> boot,
                                        std::uint32_t deviceSectors) {
    if (boot.size() < 512 || boot[510] != 0x55 || boot[511] != 0xAA)
        return std::nullopt;
    if (common::loadLe16(boot.subspan(11)) != 512)
        return std::nullopt;
    FatGeometry g;
    g.sectorsPerCluster = boot[13];
    g.reservedSectors = common::loadLe16(boot.subspan(14));
    g.fatCount = boot[16];
    g.rootEntries = common::loadLe16(boot.subspan(17));
    std::uint32_t total16 = common::loadLe16(boot.subspan(19));
    g.totalSectors = total16 != 0 ? total16 : common::loadLe32(boot.subspan(32));
    g.fatSectors = common::loadLe16(boot.subspan(22));
    if (g.sectorsPerCluster == 0 || !std::has_single_bit(g.sectorsPerCluster) ||
        g.reservedSectors == 0 || g.fatCount == 0 || g.rootEntries == 0 || g.fatSectors == 0)
        return std::nullopt;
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
    if (fatBytesNeeded > static_cast<std::uint64_t>(g.fatSectors) * 512)
        return std::nullopt;
    return g;
}

}  // namespace player
