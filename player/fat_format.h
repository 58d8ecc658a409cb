// Making a fresh FAT12 (small media) or FAT16 (larger media) file system on a block device.
#pragma once

#include <cstdint>
#include <optional>

#include "player/block_device.h"
#include "player/fat_geometry.h"

namespace player {

// Media below this size get FAT12, from it on FAT16.
inline constexpr std::uint64_t kFat16FromBytes = 16ull << 20;
// The root directory holds the 500 files a medium may have even when every name takes the most
// entries it can: a base name of 22 characters with a 3-character extension needs two long-name
// entries and its short entry. Whole sectors of 16 entries.
inline constexpr std::uint32_t kMaxFilesPerMedium = 500;
inline constexpr std::uint32_t kEntriesOfLongestName = 3;
inline constexpr std::uint32_t kFormatRootEntries =
    (kMaxFilesPerMedium * kEntriesOfLongestName + 15) / 16 * 16;
inline constexpr std::uint8_t kFixedDiskMedia = 0xF8;

// The layout a format gives a medium of totalSectors sectors; nothing when the medium is too
// small or too large for FAT12/FAT16.
std::optional<FatGeometry> formatLayout(std::uint32_t totalSectors);

// Writes boot sector, both FATs and an empty root directory; the data area is left as it is.
// Returns false (and writes nothing) when the device has no FAT12/FAT16 layout.
bool formatVolume(BlockDevice& device, std::uint32_t volumeId);

}  // namespace player
