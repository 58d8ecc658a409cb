/*
 * Decodes the player's records from raw bytes: an entry's file size is read little-endian, while
 * every status block field is big-endian. Two helpers split a path at its last dot or separator.
 */
#include "app/device/records.h"

#include "common/byte_order.h"

namespace device {

std::uint32_t entrySize(const DirectoryEntry& entry) {
    return common::loadLe32(std::span(entry).subspan(entry_layout::kFileSize));
}

MediumStatus parseStatusBlock(std::span<const std::uint8_t, kSectorBytes> block) {
    namespace field = usb::player_protocol::status_block;
    MediumStatus status;
    status.medium = common::loadBe32(block.subspan(field::kMedium));
    status.fileSystemState = common::loadBe32(block.subspan(field::kFileSystemState));
    status.totalSectors = common::loadBe32(block.subspan(field::kTotalSectors));
    status.freeSectors = common::loadBe32(block.subspan(field::kFreeSectors));
    status.fileCount = common::loadBe32(block.subspan(field::kFileCount));
    status.directorySectors = common::loadBe32(block.subspan(field::kDirectorySectors));
    // The last mark is two bytes wide, and either byte being nonzero sets the flag.
    status.last = block[field::kLastMark] != 0 || block[field::kLastMark + 1] != 0;
    return status;
}

std::string extensionOf(const std::string& path) {
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string fileNameOf(const std::string& path) {
    // Both slash kinds count as separators, so "a/b\\c.mp3" gives "c.mp3", and a path with neither
    // comes back whole.
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace device
