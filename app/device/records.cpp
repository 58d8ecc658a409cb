#include "app/device/records.h"

namespace device {

namespace {

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace

std::uint32_t entrySize(const DirectoryEntry& entry) {
    const std::size_t at = entry_layout::kSize;
    return std::uint32_t{entry[at]} | std::uint32_t{entry[at + 1]} << 8 |
           std::uint32_t{entry[at + 2]} << 16 | std::uint32_t{entry[at + 3]} << 24;
}

MediumStatus parseStatusBlock(std::span<const std::uint8_t, kSectorBytes> block) {
    MediumStatus status;
    status.medium = bigEndian32(block.subspan(0, 4));
    status.fileSystemState = bigEndian32(block.subspan(4, 4));
    status.totalSectors = bigEndian32(block.subspan(8, 4));
    status.freeSectors = bigEndian32(block.subspan(12, 4));
    status.fileCount = bigEndian32(block.subspan(16, 4));
    status.directorySectors = bigEndian32(block.subspan(20, 4));
    status.last = block[510] != 0 || block[511] != 0;
    return status;
}

std::string extensionOf(const std::string& path) {
    const auto dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string fileNameOf(const std::string& path) {
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace device
