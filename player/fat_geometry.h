// Where the parts of a FAT12/FAT16 volume lie, as the boot sector describes them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "player/block_device.h"
#include "player/fat_layout.h"

namespace player {

enum class FatType { fat12, fat16 };

// Cluster counts that decide the FAT type: below the first FAT12, below the second FAT16.
inline constexpr std::uint32_t kMaxFat12Clusters = 4084;
inline constexpr std::uint32_t kMaxFat16Clusters = 65524;
inline constexpr std::uint32_t kFirstDataCluster = 2;
inline constexpr std::size_t kDirEntrySize = fat_layout::dir_entry::kSize;

struct FatGeometry {
    FatType type = FatType::fat12;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t rootEntries = 0;
    std::uint32_t totalSectors = 0;
    std::uint32_t fatSectors = 0;
    std::uint32_t clusterCount = 0;

    std::uint32_t rootSectors() const {
        return static_cast<std::uint32_t>(
            (rootEntries * kDirEntrySize + protocol::kSectorBytes - 1) / protocol::kSectorBytes);
    }
    std::uint32_t firstFatSector() const { return reservedSectors; }
    std::uint32_t firstRootSector() const { return reservedSectors + fatCount * fatSectors; }
    std::uint32_t firstDataSector() const { return firstRootSector() + rootSectors(); }
    std::uint32_t clusterBytes() const {
        return sectorsPerCluster * static_cast<std::uint32_t>(protocol::kSectorBytes);
    }
    std::uint32_t firstSectorOf(std::uint32_t cluster) const {
        return firstDataSector() + (cluster - kFirstDataCluster) * sectorsPerCluster;
    }
    // Highest valid cluster number.
    std::uint32_t lastCluster() const { return clusterCount + kFirstDataCluster - 1; }
};

// The geometry of a usable FAT12/FAT16 volume of deviceSectors sectors, or nothing when the boot
// sector does not describe one (blank, damaged, another file system, larger than the device).
std::optional<FatGeometry> readGeometry(std::span<const std::uint8_t> bootSector,
                                        std::uint32_t deviceSectors);

}  // namespace player
