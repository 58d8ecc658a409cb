/*
 * Manages a player folder's files on disk. The unplugged mark is an empty file whose presence
 * alone counts. Card slots are image files that insertCard creates and removeCard renames aside,
 * and summarizeMedium reports on a slot's image by mounting it. createMediumImage builds every new
 * image under a ".new" name, sizes it with ftruncate, formats it unless blank, and only then
 * renames it into place, so a failed step before the rename leaves nothing under the slot's name.
 * Errors meant for the user are thrown as FolderError.
 */
#include "player/player_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "player/block_device.h"
#include "player/fat_format.h"
#include "player/fat_volume.h"

namespace fs = std::filesystem;

namespace player {
namespace {

// Sectors in one MiB, used to turn an image's sector count back into whole MiB; with 512-byte
// sectors it is 2048.
constexpr std::uint32_t kSectorsPerMiB = (1u << 20) / protocol::kSectorBytes;

std::uint32_t freshVolumeId() {
    std::random_device random;
    return random();
}

}  // namespace

// An error from the check, such as a folder that cannot be read, counts as not unplugged.
bool isMarkedUnplugged(const fs::path& playerFolder) {
    std::error_code error;
    return fs::exists(playerFolder / kUnpluggedMarkName, error);
}

// Opening the stream creates the empty mark file, which is closed at once; a failure to create it
// is not reported.
void markUnplugged(const fs::path& playerFolder) {
    std::ofstream mark(playerFolder / kUnpluggedMarkName);
}

void markPluggedIn(const fs::path& playerFolder) {
    std::error_code error;
    fs::remove(playerFolder / kUnpluggedMarkName, error);
    if (error)
        throw FolderError("cannot plug in " + playerFolder.string() + ": " + error.message());
}

void insertCard(const fs::path& playerFolder, Medium slot, std::uint32_t sizeMiB, bool blank) {
    if (!isCard(slot))
        throw FolderError("the flash is not a card");
    const fs::path image = playerFolder / imageFileName(slot);
    // Only the presence of the image is checked here; the size is checked inside
    // createMediumImage.
    if (fs::exists(image))
        throw FolderError("the " + std::string(mediumName(slot)) + " slot of \"" +
                          playerFolder.filename().string() + "\" holds a card");
    createMediumImage(image, sizeMiB, blank);
}

void removeCard(const fs::path& playerFolder, Medium slot) {
    if (!isCard(slot))
        throw FolderError("the flash is not a card");
    fs::path image = playerFolder / imageFileName(slot);
    std::error_code error;
    // Any rename failure, an absent image included, is reported as an empty slot; an earlier
    // removed card of the same slot is replaced.
    fs::rename(image, removedCardPath(playerFolder, slot), error);
    if (error)
        throw FolderError("the " + std::string(mediumName(slot)) + " slot of \"" +
                          playerFolder.filename().string() + "\" is empty");
}

fs::path removedCardPath(const fs::path& playerFolder, Medium slot) {
    return playerFolder / (std::string(mediumName(slot)) + ".removed.img");
}

MediumSummary summarizeMedium(const fs::path& playerFolder, Medium slot) {
    const fs::path image = playerFolder / imageFileName(slot);
    std::error_code error;
    if (!fs::exists(image, error))
        return {};
    ImageFile file(image);
    const auto volume = FatVolume::mount(file);
    // The division truncates, so an image that is not a whole number of MiB reports the lower
    // figure; an image that does not mount gives no volume type, which is the blank case.
    return {.present = true,
            .sizeMiB = file.sectorCount() / kSectorsPerMiB,
            .volume = volume ? std::optional(volume->geometry().type) : std::nullopt};
}

void checkMediumSize(std::uint32_t sizeMiB) {
    if (sizeMiB < 1 || sizeMiB > kMaxMediumMiB)
        throw FolderError("medium size must be 1 to " + std::to_string(kMaxMediumMiB) + " MiB");
}

void createMediumImage(const fs::path& path, std::uint32_t sizeMiB, bool blank) {
    checkMediumSize(sizeMiB);
    fs::path temporary = path;
    temporary += ".new";
    {
        int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw FolderError("cannot create " + temporary.string());
        // 2047 MiB is 2,146,435,072 bytes, below 2^31, so the shifted size fits a 32-bit off_t;
        // the extended file reads back as zeros.
        bool sized = ::ftruncate(fd, static_cast<off_t>(sizeMiB) << 20) == 0;
        ::close(fd);
        if (!sized)
            throw FolderError("cannot size " + temporary.string());
    }
    if (!blank) {
        ImageFile image(temporary);
        if (!formatVolume(image, freshVolumeId()))
            throw FolderError("no FAT12/FAT16 layout for " + std::to_string(sizeMiB) + " MiB");
    }
    // Replaces any file already at path; a failure here throws std::filesystem::filesystem_error
    // rather than FolderError, and the ".new" file stays.
    fs::rename(temporary, path);
}

}  // namespace player
