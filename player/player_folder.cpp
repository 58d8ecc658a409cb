#include "player/player_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "player/block_device.h"
#include "player/fat_format.h"
#include "player/ini_file.h"

namespace fs = std::filesystem;

namespace player {
namespace {

constexpr const char* kSection = "Player";

std::uint32_t freshVolumeId() {
    std::random_device random;
    return random();
}

}  // namespace

std::optional<PlayerSettings> loadPlayerSettings(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_regular_file(folder / kIdentityFileName, error))
        return std::nullopt;
    IniFile ini = IniFile::load(folder / kIdentityFileName);
    auto vidPid = ini.value(kSection, "VidPid");
    if (!vidPid)
        return std::nullopt;
    auto identity = parseVidPid(*vidPid);
    if (!identity)
        return std::nullopt;
    PlayerSettings settings;
    settings.identity = *identity;
    if (auto speed = ini.value(kSection, "BusBytesPerSecond")) {
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(speed->data(), speed->data() + speed->size(), value);
        if (ec == std::errc{} && end == speed->data() + speed->size())
            settings.busBytesPerSecond = value;
    }
    return settings;
}

void savePlayerSettings(const fs::path& folder, const PlayerSettings& settings) {
    IniFile ini;
    ini.set(kSection, "VidPid", formatVidPid(settings.identity));
    ini.set(kSection, "BusBytesPerSecond", std::to_string(settings.busBytesPerSecond));
    ini.save(folder / kIdentityFileName);
}

bool isPluggedIn(const fs::path& folder) {
    std::error_code error;
    return loadPlayerSettings(folder).has_value() &&
           !fs::exists(folder / kUnpluggedMarkName, error);
}

void markUnplugged(const fs::path& playerFolder) {
    std::ofstream mark(playerFolder / kUnpluggedMarkName);
}

void markPluggedIn(const fs::path& playerFolder) {
    std::error_code error;
    fs::remove(playerFolder / kUnpluggedMarkName, error);
    if (error)
        throw FolderError("cannot plug in " + playerFolder.string() + ": " + error.message());
}

void removeCard(const fs::path& playerFolder, Medium slot) {
    if (!isCard(slot))
        throw FolderError("the flash is not a card");
    fs::path image = playerFolder / imageFileName(slot);
    std::error_code error;
    fs::rename(image, removedCardPath(playerFolder, slot), error);
    if (error)
        throw FolderError("the " + std::string(mediumName(slot)) + " slot of \"" +
                          playerFolder.filename().string() + "\" is empty");
}

fs::path removedCardPath(const fs::path& playerFolder, Medium slot) {
    return playerFolder / (std::string(mediumName(slot)) + ".removed.img");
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
    fs::rename(temporary, path);
}

}  // namespace player
