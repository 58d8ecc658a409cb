// The simulated machine's players: $TAVRO_SYSTEM_ROOT/usb/<name>/ holds one player each, with
// its identity ("player.ini") and its media images (flash.img, and smc.img / mmc.img while a
// card is inserted). A folder that appears is a plug-in; one that goes away, or that holds the
// "unplugged" mark, is a removal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "player/identity.h"
#include "player/medium.h"
#include "player/usb_device.h"

namespace player {

inline constexpr const char* kIdentityFileName = "player.ini";
inline constexpr const char* kUnpluggedMarkName = "unplugged";
inline constexpr const char* kInUseFileName = "in-use";
inline constexpr std::uint32_t kDefaultFlashMiB = 16;
inline constexpr std::uint32_t kDefaultCardMiB = 8;
inline constexpr std::uint32_t kMaxMediumMiB = 2047;

// $TAVRO_SYSTEM_ROOT, else $XDG_DATA_HOME/tavro/system, else $HOME/.local/share/tavro/system.
std::filesystem::path defaultSystemRoot();
std::filesystem::path playersFolder(const std::filesystem::path& systemRoot);

struct PlayerSettings {
    UsbIdentity identity = kDefaultIdentity;
    // Bulk bytes per second the bus moves; 0 moves them at once.
    std::uint64_t busBytesPerSecond = 0;
};

// Nothing when folder has no readable identity file.
std::optional<PlayerSettings> loadPlayerSettings(const std::filesystem::path& folder);
void savePlayerSettings(const std::filesystem::path& folder, const PlayerSettings& settings);

struct AttachedPlayer {
    std::string name;
    UsbIdentity identity;
    std::filesystem::path folder;
};

// The players plugged into the machine, by name; folders without an identity, hidden ones
// (names starting with ".") and unplugged ones are not.
std::vector<AttachedPlayer> attachedPlayers(const std::filesystem::path& systemRoot);
bool isPluggedIn(const std::filesystem::path& folder);

// A process's hold on a player while it has it plugged in, as a USB device is attached to one PC
// at a time: an exclusive lock on the player's "in-use" file, which names the holding process.
// Another process sees the player as absent until the hold ends.
class PlayerHold {
public:
    // Nothing when another process (or another hold of this one) has the player.
    static std::optional<PlayerHold> take(const std::filesystem::path& folder);
    PlayerHold(PlayerHold&& other) noexcept;
    PlayerHold& operator=(PlayerHold&& other) noexcept;
    ~PlayerHold();

private:
    explicit PlayerHold(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

// The process id of the process that holds the player; nothing when none does.
std::optional<long> playerHolder(const std::filesystem::path& folder);

// The emulated player of a folder as the bus sees it.
std::unique_ptr<UsbDevice> openPlayer(const std::filesystem::path& folder);

// Errors of the administration below, with a message for the user.
class MachineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder of the player named name; throws MachineError when there is none.
std::filesystem::path existingPlayerFolder(const std::filesystem::path& systemRoot,
                                           const std::string& name);

// A new player folder with a formatted flash; it appears complete or not at all.
void attachPlayer(const std::filesystem::path& systemRoot, const std::string& name,
                  const PlayerSettings& settings, std::uint32_t flashMiB);
void detachPlayer(const std::filesystem::path& systemRoot, const std::string& name);
// A new card in the slot, formatted unless blank. The slot must be empty.
void insertCard(const std::filesystem::path& systemRoot, const std::string& name, Medium slot,
                std::uint32_t sizeMiB, bool blank);
// Takes the card out of its slot. The card is kept beside the slot as "<slot>.removed.img" (the
// last one removed), so that its content can still be examined.
void removeCard(const std::filesystem::path& playerFolder, Medium slot);
// Marks the player unplugged (a removal); the folder and its media stay.
void markUnplugged(const std::filesystem::path& playerFolder);
// Plugs an unplugged player in again, with its media as they were.
void markPluggedIn(const std::filesystem::path& playerFolder);

std::filesystem::path removedCardPath(const std::filesystem::path& playerFolder, Medium slot);
// Creates a zero-filled image of sizeMiB and formats it unless blank; it appears at path only
// when complete.
void createMediumImage(const std::filesystem::path& path, std::uint32_t sizeMiB, bool blank);

}  // namespace player
