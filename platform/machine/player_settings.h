// The settings files of a player folder, read and written with the platform's INI reader:
// "player.ini" (identity and bus speed) and "faults.ini" (the fault plan).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "player/emulated_player.h"
#include "player/faults.h"
#include "player/folder_settings.h"
#include "player/player_folder.h"

namespace platform::machine {

// Nothing when folder has no readable identity file.
std::optional<player::PlayerSettings> loadPlayerSettings(const std::filesystem::path& folder);
void savePlayerSettings(const std::filesystem::path& folder,
                        const player::PlayerSettings& settings);

// A readable identity and no "unplugged" mark.
bool isPluggedIn(const std::filesystem::path& folder);

// The plan in folder/faults.ini; an absent file is an empty plan, unreadable keys are ignored.
player::FaultPlan loadFaultPlan(const std::filesystem::path& playerFolder);
// Writes folder/faults.ini (removes it for an empty plan).
void saveFaultPlan(const std::filesystem::path& playerFolder, const player::FaultPlan& plan);

// The folder's settings as its emulated player asks for them before each command: a file is
// parsed again only when it has changed since it was last read.
std::unique_ptr<player::FolderSettings> folderSettings(const std::filesystem::path& folder);

// The emulated player of a folder, reading its settings through folderSettings.
std::unique_ptr<player::EmulatedPlayer> openEmulatedPlayer(const std::filesystem::path& folder);

}  // namespace platform::machine
