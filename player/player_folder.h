// One player's folder: its identity and bus speed ("player.ini"), its media images (flash.img,
// and smc.img / mmc.img while a card is inserted), the "unplugged" mark of a removal and the
// fault plan ("faults.ini"). The emulated player works on its folder alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "player/fat_geometry.h"
#include "player/identity.h"
#include "player/medium.h"

namespace player {

inline constexpr const char* kIdentityFileName = "player.ini";
inline constexpr const char* kUnpluggedMarkName = "unplugged";
inline constexpr std::uint32_t kMaxMediumMiB = 2047;

// Errors of a player folder's administration, with a message for the user.
class FolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PlayerSettings {
    UsbIdentity identity = kDefaultIdentity;
    // Bulk bytes per second the bus moves; 0 moves them at once.
    std::uint64_t busBytesPerSecond = 0;
};

bool isMarkedUnplugged(const std::filesystem::path& playerFolder);
// Marks the player unplugged (a removal); the folder and its media stay.
void markUnplugged(const std::filesystem::path& playerFolder);
// Plugs an unplugged player in again, with its media as they were.
void markPluggedIn(const std::filesystem::path& playerFolder);

// A new card in the empty slot, formatted unless blank.
void insertCard(const std::filesystem::path& playerFolder, Medium slot, std::uint32_t sizeMiB,
                bool blank);
// Takes the card out of its slot. The card is kept beside the slot as "<slot>.removed.img" (the
// last one removed), so that its content can still be examined.
void removeCard(const std::filesystem::path& playerFolder, Medium slot);
std::filesystem::path removedCardPath(const std::filesystem::path& playerFolder, Medium slot);

// What a slot of the folder holds: no medium, or one of sizeMiB, with a FAT volume of its type or
// blank (no volume the player can mount).
struct MediumSummary {
    bool present = false;
    std::uint32_t sizeMiB = 0;
    std::optional<FatType> volume;
};
MediumSummary summarizeMedium(const std::filesystem::path& playerFolder, Medium slot);

// Throws FolderError unless sizeMiB is 1 to kMaxMediumMiB.
void checkMediumSize(std::uint32_t sizeMiB);
// Creates a zero-filled image of sizeMiB and formats it unless blank; it appears at path only
// when complete.
void createMediumImage(const std::filesystem::path& path, std::uint32_t sizeMiB, bool blank);

}  // namespace player
