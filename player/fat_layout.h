// Where the fields of a FAT12/FAT16 boot sector and of a 32-byte directory entry sit: the one
// place that the reader and the writer of the file system take them from.
#pragma once

#include <cstddef>
#include <cstdint>

namespace player::fat_layout {

namespace boot_sector {
inline constexpr std::size_t kJump = 0;  // three bytes
inline constexpr std::size_t kOemName = 3;
inline constexpr std::size_t kBytesPerSector = 11;
inline constexpr std::size_t kSectorsPerCluster = 13;
inline constexpr std::size_t kReservedSectors = 14;
inline constexpr std::size_t kFatCount = 16;
inline constexpr std::size_t kRootEntries = 17;
inline constexpr std::size_t kTotalSectors16 = 19;
inline constexpr std::size_t kMedia = 21;
inline constexpr std::size_t kFatSectors = 22;
inline constexpr std::size_t kSectorsPerTrack = 24;
inline constexpr std::size_t kHeads = 26;
inline constexpr std::size_t kTotalSectors32 = 32;
inline constexpr std::size_t kDriveNumber = 36;
inline constexpr std::size_t kExtendedSignature = 38;
inline constexpr std::size_t kVolumeId = 39;
inline constexpr std::size_t kVolumeLabel = 43;
inline constexpr std::size_t kFileSystemType = 54;
inline constexpr std::size_t kBootCode = 62;
inline constexpr std::size_t kSignature = 510;  // 0x55 0xAA
inline constexpr std::uint8_t kSignatureFirst = 0x55;
inline constexpr std::uint8_t kSignatureSecond = 0xAA;
}  // namespace boot_sector

namespace dir_entry {
inline constexpr std::size_t kSize = 32;
inline constexpr std::size_t kName = 0;  // 8 + 3 characters
inline constexpr std::size_t kAttribute = 11;
inline constexpr std::size_t kLongNameChecksum = 13;  // in a long-name slot
inline constexpr std::size_t kCreatedTime = 14;
inline constexpr std::size_t kCreatedDate = 16;
inline constexpr std::size_t kAccessDate = 18;
inline constexpr std::size_t kWrittenTime = 22;
inline constexpr std::size_t kWrittenDate = 24;
inline constexpr std::size_t kFirstCluster = 26;
inline constexpr std::size_t kFileSize = 28;
}  // namespace dir_entry

}  // namespace player::fat_layout
