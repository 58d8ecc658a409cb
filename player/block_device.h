// The disk under the FAT code: a medium image file seen as numbered 512-byte sectors.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "player/medium.h"

namespace player {

class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    virtual std::uint32_t sectorCount() const = 0;
    // Whole sectors; a range outside the device or a failed I/O throws std::system_error.
    virtual void read(std::uint32_t firstSector, std::span<std::uint8_t> sectors) = 0;
    virtual void write(std::uint32_t firstSector, std::span<const std::uint8_t> sectors) = 0;
};

// An image file opened for reading and writing; closed when destroyed.
class ImageFile final : public BlockDevice {
public:
    // Throws std::system_error when the file cannot be opened.
    explicit ImageFile(const std::filesystem::path& path);
    ~ImageFile() override;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    std::uint32_t sectorCount() const override { return sectors_; }
    void read(std::uint32_t firstSector, std::span<std::uint8_t> sectors) override;
    void write(std::uint32_t firstSector, std::span<const std::uint8_t> sectors) override;

    // Whether path still names this very file (a removed or replaced card does not).
    bool isStillAt(const std::filesystem::path& path) const;

private:
    void checkRange(std::uint32_t firstSector, std::size_t bytes) const;

    int fd_ = -1;
    std::uint32_t sectors_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

}  // namespace player
