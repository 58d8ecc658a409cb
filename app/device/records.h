// The records exchanged with the player: media and their request bytes, directory entries,
// medium status blocks and status packets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "usb/player_protocol.h"

namespace device {

// Media of the player by the number the commands carry; index 0 exists in the per-medium arrays
// only because a status block may carry the number 0.
inline constexpr int kFlash = static_cast<int>(usb::player_protocol::Medium::flash);
inline constexpr int kSmc = static_cast<int>(usb::player_protocol::Medium::smc);
inline constexpr int kMmc = static_cast<int>(usb::player_protocol::Medium::mmc);
inline constexpr int kMediumSlots = kMmc + 1;

// The request byte of a medium command is the request base + medium.
constexpr int mediumCodeOf(int medium) {
    return usb::player_protocol::kMediumRequestBase + medium;
}
constexpr int mediumOfCode(int mediumCode) {
    return mediumCode - usb::player_protocol::kMediumRequestBase;
}
constexpr bool isMedium(int medium) {
    return medium >= kFlash && medium <= kMmc;
}

enum class JobKind : int { upload = 1, download = 2, deleteFile = 3, format = 4 };

// Where an upload puts the WAV file decoded from a recording when a file of that name exists.
enum class DecodedWavTarget : std::uint8_t {
    freeName,  // beside it, under the first free name "base (n).wav"
    keep,      // nowhere: the existing file stays and nothing is written
    replace,   // in its place, atomically: the user agreed
};

using usb::player_protocol::kEntriesPerSector;
using usb::player_protocol::kSectorBytes;
inline constexpr std::size_t kPieceBytes = 65536;
inline constexpr std::size_t kEntryBytes = usb::player_protocol::directory_entry::kSize;

constexpr std::uint64_t roundUpToSector(std::uint64_t bytes) {
    return (bytes + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
}

// A FAT-layout directory entry as the player sends it (usb::player_protocol::directory_entry);
// bytes 11 to 25 carry the tail of a long base name in entries that the download job wrote.
using DirectoryEntry = std::array<std::uint8_t, kEntryBytes>;
namespace entry_layout = usb::player_protocol::directory_entry;

std::uint32_t entrySize(const DirectoryEntry& entry);

// One MediumStatusBlock (usb::player_protocol::status_block).
struct MediumStatus {
    std::uint32_t medium = 0;
    std::uint32_t fileSystemState = 0;
    std::uint32_t totalSectors = 0;  // bytes 8 to 11: the medium's size
    std::uint32_t freeSectors = 0;
    std::uint32_t fileCount = 0;
    std::uint32_t directorySectors = 0;
    bool last = false;
};
MediumStatus parseStatusBlock(std::span<const std::uint8_t, kSectorBytes> block);

// StatusPacket: the first byte a percentage; done, or ended without finishing.
using usb::player_protocol::kStatusPacketBytes;
using StatusPacket = std::array<std::uint8_t, kStatusPacketBytes>;
inline constexpr std::uint8_t kStatusDone = usb::player_protocol::kDone;
inline constexpr std::uint8_t kStatusEnded = usb::player_protocol::kEnded;

// The protocol counts file bytes in 32 bits.
inline constexpr std::uint64_t kLargestFileBytes = 0xFFFFFFFFull;

// The text after the last "." of a path or name; empty when it has none.
std::string extensionOf(const std::string& path);
// The part of a path after its last separator.
std::string fileNameOf(const std::string& path);

}  // namespace device
