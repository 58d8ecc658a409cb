// The player's command set and record layouts as they travel over USB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "usb/requests.h"

namespace usb::player_protocol {

// The player's storage media by the number the commands carry.
enum class Medium : unsigned {
    flash = 1,  // internal, always present
    smc = 2,    // card slot
    mmc = 3,    // card slot
};

// Commands are vendor requests to interface 1 without a data stage; the request byte of a
// medium command is kMediumRequestBase + medium, and wIndex says which command it is.
inline constexpr std::uint8_t kVendorToInterface = request_type::kVendorInterfaceOut;
inline constexpr std::uint8_t kMediumRequestBase = 8;
inline constexpr std::uint8_t kStatusRequest = 9;

enum class CommandIndex : std::uint16_t {
    writeFile = 0,
    deleteFile = 1,
    formatMedium = 2,
    readFile = 8,
    statusAndDirectory = 15,
};

constexpr std::uint8_t requestFor(Medium medium) {
    return static_cast<std::uint8_t>(kMediumRequestBase + static_cast<unsigned>(medium));
}

inline constexpr std::size_t kSectorBytes = 512;
inline constexpr std::size_t kEntriesPerSector = kSectorBytes / 32;

// MediumStatusBlock: 512 bytes, numbers big-endian.
namespace status_block {
inline constexpr std::size_t kMedium = 0;
inline constexpr std::size_t kFileSystemState = 4;
inline constexpr std::size_t kTotalSectors = 8;  // ours: the medium's size in 512-byte units
inline constexpr std::size_t kFreeSectors = 12;
inline constexpr std::size_t kFileCount = 16;
inline constexpr std::size_t kDirectorySectors = 20;
inline constexpr std::size_t kLastMark = 510;  // two bytes, nonzero on the last block
inline constexpr std::uint8_t kLastMarkFirst = 0x55;
inline constexpr std::uint8_t kLastMarkSecond = 0xAA;
}  // namespace status_block

// DirectoryEntry as the PC writes and reads it.
namespace directory_entry {
inline constexpr std::size_t kSize = 32;
inline constexpr std::size_t kName = 0;
inline constexpr std::size_t kNameLength = 8;
inline constexpr std::size_t kExtension = 8;
inline constexpr std::size_t kExtensionLength = 3;
inline constexpr std::size_t kNameTail = 11;     // 9th and later characters of a long base name
inline constexpr std::size_t kNameTailEnd = 25;  // the NUL that ends every name
inline constexpr std::size_t kFirstCluster = 26;
inline constexpr std::size_t kFileSize = 28;
inline constexpr std::size_t kMaxBaseName = kNameLength + (kNameTailEnd - kNameTail);  // 22
inline constexpr std::uint8_t kEndOfDirectory = 0x00;  // first name byte: no entry follows
inline constexpr std::uint8_t kDeleted = 0xE5;         // first name byte: a deleted entry
}  // namespace directory_entry

// StatusPacket: 64 bytes, the first a percentage, kDone when finished, kEnded when the player
// gives up.
inline constexpr std::size_t kStatusPacketBytes = 64;
inline constexpr std::uint8_t kDone = 100;
inline constexpr std::uint8_t kEnded = 0xFF;

}  // namespace usb::player_protocol
