// The records exchanged with the player: media and their request bytes, directory entries,
// medium status blocks and status packets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace device {

// Media of the player; index 0 exists in the per-medium arrays only because a status block may
// carry the number 0.
inline constexpr int kFlash = 1;
inline constexpr int kSmc = 2;
inline constexpr int kMmc = 3;
inline constexpr int kMediumSlots = 4;

// The request byte of a medium command is 8 + medium.
inline constexpr int kMediumRequestBase = 8;
constexpr int mediumCodeOf(int medium) {
    return kMediumRequestBase + medium;
}
constexpr int mediumOfCode(int mediumCode) {
    return mediumCode - kMediumRequestBase;
}
constexpr bool isMedium(int medium) {
    return medium >= kFlash && medium <= kMmc;
}

enum class JobKind : int { upload = 1, download = 2, deleteFile = 3, format = 4 };

inline constexpr std::size_t kSectorBytes = 512;
inline constexpr std::size_t kPieceBytes = 65536;
inline constexpr std::size_t kEntryBytes = 32;
inline constexpr std::size_t kEntriesPerSector = kSectorBytes / kEntryBytes;

constexpr std::uint64_t roundUpToSector(std::uint64_t bytes) {
    return (bytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
}

// A FAT-layout directory entry as the player sends it; bytes 11 to 25 carry the tail of a long
// base name in entries that the download job wrote.
using DirectoryEntry = std::array<std::uint8_t, kEntryBytes>;

namespace entry_layout {
inline constexpr std::size_t kName = 0;
inline constexpr std::size_t kNameLength = 8;
inline constexpr std::size_t kExtension = 8;
inline constexpr std::size_t kExtensionLength = 3;
inline constexpr std::size_t kNameTail = 11;
inline constexpr std::size_t kNameEnd = 25;
inline constexpr std::size_t kFirstCluster = 26;
inline constexpr std::size_t kSize = 28;
inline constexpr std::uint8_t kEndOfDirectory = 0x00;
inline constexpr std::uint8_t kDeleted = 0xE5;
}  // namespace entry_layout

std::uint32_t entrySize(const DirectoryEntry& entry);

// One MediumStatusBlock (512 bytes, big-endian numbers).
struct MediumStatus {
    std::uint32_t medium = 0;
    std::uint32_t fileSystemState = 0;
    std::uint32_t freeSectors = 0;
    std::uint32_t fileCount = 0;
    std::uint32_t directorySectors = 0;
    bool last = false;
};
MediumStatus parseStatusBlock(std::span<const std::uint8_t, kSectorBytes> block);

// StatusPacket: 64 bytes, the first a percentage; 100 done, 0xFF ended without finishing.
inline constexpr std::size_t kStatusPacketBytes = 64;
using StatusPacket = std::array<std::uint8_t, kStatusPacketBytes>;
inline constexpr std::uint8_t kStatusDone = 100;
inline constexpr std::uint8_t kStatusEnded = 0xFF;

// The protocol counts file bytes in 32 bits.
inline constexpr std::uint64_t kLargestFileBytes = 0xFFFFFFFFull;

// The text after the last "." of a path or name; empty when it has none.
std::string extensionOf(const std::string& path);
// The part of a path after its last separator.
std::string fileNameOf(const std::string& path);

}  // namespace device
