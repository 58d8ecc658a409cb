/*
 * Helpers the player fuzz harnesses share for building and checking media images.
 * createSmallMedium writes a zero-filled file of the requested sector count and has the player's
 * own formatVolume lay FAT out on it; the three-argument form then rewrites the boot sector's
 * root-entry count through readWholeFile and overwriteFile. pcDirectorySector builds the sector a
 * PC sends after a file's data, and fillerBytes gives deterministic data for it. overwriteFile
 * changes bytes in place rather than replacing the file, and checkImageSize aborts the process
 * when a file's length has changed.
 */
#include "fuzz/player/player_fuzzing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "common/byte_order.h"
#include "player/block_device.h"
#include "player/fat_format.h"
#include "player/fat_layout.h"
#include "usb/player_protocol.h"

namespace player::fuzzing {

namespace de = protocol::directory_entry;

void createSmallMedium(const std::filesystem::path& path, std::uint32_t sectors) {
    {
        // The stream closes at the end of this block, so the zeros are flushed before ImageFile
        // opens the same file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::vector<char> zeros(std::size_t{sectors} * protocol::kSectorBytes, 0);
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        if (!out)
            throw std::runtime_error("cannot create " + path.string());
    }
    ImageFile image(path);
    // Throws when formatVolume finds no layout for this sector count.
    if (!formatVolume(image, 0x20261213))
        throw std::runtime_error("no FAT layout for " + path.string());
}

void createSmallMedium(const std::filesystem::path& path, std::uint32_t sectors,
                       std::uint16_t rootEntries) {
    createSmallMedium(path, sectors);
    std::vector<std::uint8_t> bytes = readWholeFile(path);
    // Only the little-endian root-entry field of the formatted boot sector changes; every other
    // byte keeps the format's layout.
    common::storeLe16(std::span(bytes).subspan(fat_layout::boot_sector::kRootEntries), rootEntries);
    overwriteFile(path, bytes);
}

std::vector<std::uint8_t> pcDirectorySector(const std::string& name, std::uint32_t size) {
    std::vector<std::uint8_t> sector(protocol::kSectorBytes, 0);
    // The last dot splits base from extension, so "x.y" gives base x and extension y, and a name
    // with no dot is all base, its extension left as spaces.
    const auto dot = name.rfind('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    // Spaces pad every name byte up to kNameTailEnd; a base shorter than kNameLength is then ended
    // by a 0 right after it.
    std::fill_n(sector.begin(), de::kNameTailEnd, ' ');
    for (std::size_t i = 0; i < base.size() && i < de::kNameLength; ++i)
        sector[i] = static_cast<std::uint8_t>(base[i]);
    if (base.size() < de::kNameLength)
        sector[base.size()] = 0;
    for (std::size_t i = 0; i < extension.size() && i < de::kExtensionLength; ++i)
        sector[de::kExtension + i] = static_cast<std::uint8_t>(extension[i]);
    // Base characters past kNameLength continue in the tail field, ended by a 0 when they stop
    // short of kMaxBaseName.
    for (std::size_t i = de::kNameLength; i < base.size() && i < de::kMaxBaseName; ++i)
        sector[de::kNameTail + i - de::kNameLength] = static_cast<std::uint8_t>(base[i]);
    if (base.size() > de::kNameLength && base.size() < de::kMaxBaseName)
        sector[de::kNameTail + base.size() - de::kNameLength] = 0;
    sector[de::kNameTailEnd] = 0;
    common::storeLe32(std::span(sector).subspan(de::kFileSize), size);
    return sector;
}

std::vector<std::uint8_t> fillerBytes(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + i / 509);
    return bytes;
}

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void overwriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // No O_CREAT or O_TRUNC: the file must already exist, bytes past the new data stay as they
    // were, and handles already open on it read the new bytes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    std::size_t done = 0;
    // pwrite may write only part, so the loop resumes at the first unwritten offset; a result of 0
    // or less throws rather than looping forever.
    while (done < bytes.size()) {
        const ssize_t put =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (put <= 0) {
            ::close(fd);
            throw std::system_error(errno, std::generic_category(), path.string());
        }
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
}

void checkImageSize(const std::filesystem::path& path, std::uintmax_t size) {
    std::error_code error;
    // The error_code overload reports a missing file instead of throwing, so a missing file aborts
    // just like a wrong size.
    const std::uintmax_t now = std::filesystem::file_size(path, error);
    if (error || now != size) {
        std::fprintf(stderr, "%s is %ju bytes, not %ju\n", path.c_str(), now, size);
        std::abort();
    }
}

}  // namespace player::fuzzing
