// The simulated machine's players: $TAVRO_SYSTEM_ROOT/usb/<name>/ holds one player each (see
// player/player_folder.h for what a folder holds). A folder that appears is a plug-in; one that
// goes away, or that holds the "unplugged" mark, is a removal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/identity.h"
#include "player/medium.h"
#include "player/player_folder.h"
#include "usb/device.h"

namespace platform::machine {

inline constexpr std::uint32_t kDefaultFlashMiB = 16;
inline constexpr std::uint32_t kDefaultCardMiB = 8;

std::filesystem::path playersFolder(const std::filesystem::path& systemRoot);

struct AttachedPlayer {
    std::string name;
    player::UsbIdentity identity;
    std::filesystem::path folder;
};

// The players plugged into the machine, by name; folders without an identity, hidden ones
// (names starting with ".") and unplugged ones are not.
std::vector<AttachedPlayer> attachedPlayers(const std::filesystem::path& systemRoot);

inline constexpr const char* kInUseFileName = "in-use";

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
std::unique_ptr<usb::UsbDevice> openPlayer(const std::filesystem::path& folder);

// The folder of the player named name; throws player::FolderError when there is none.
std::filesystem::path existingPlayerFolder(const std::filesystem::path& systemRoot,
                                           const std::string& name);

// A new player folder with a formatted flash; it appears complete or not at all.
void attachPlayer(const std::filesystem::path& systemRoot, const std::string& name,
                  const player::PlayerSettings& settings, std::uint32_t flashMiB);
void detachPlayer(const std::filesystem::path& systemRoot, const std::string& name);
// The card administration of player/ for the player of that name.
void insertCard(const std::filesystem::path& systemRoot, const std::string& name,
                player::Medium slot, std::uint32_t sizeMiB, bool blank);
void removeCard(const std::filesystem::path& systemRoot, const std::string& name,
                player::Medium slot);

}  // namespace platform::machine
