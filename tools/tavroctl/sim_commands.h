// "tavroctl sim": the simulated machine's players and their cards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/machine/player_folders.h"
#include "player/medium.h"

namespace tavroctl::sim {

// Each command works on the machine of the system root and returns its exit status; a player's
// name may be left empty when only one is attached.

struct AttachOptions {
    std::string name;
    std::string vidPid;
    std::uint32_t flashMiB = platform::machine::kDefaultFlashMiB;
};

struct CardOptions {
    std::string slot;
    std::uint32_t sizeMiB = platform::machine::kDefaultCardMiB;
    bool blank = false;
    std::string name;
    player::Medium medium() const;
};

struct FaultOptions {
    std::string name;
    std::string failCommand;
    std::optional<std::uint32_t> readFailAt;
    std::optional<std::uint32_t> readShortAt;
    std::optional<std::uint32_t> removeAt;
    std::string removeTarget;
    std::optional<unsigned> deleteStatus;
    std::optional<unsigned> formatEnd;
};

int attach(const std::filesystem::path& root, const AttachOptions& options);
int detach(const std::filesystem::path& root, const std::string& chosen);
int insertCard(const std::filesystem::path& root, const CardOptions& options);
int removeCard(const std::filesystem::path& root, const CardOptions& options);
int list(const std::filesystem::path& root);
// Unplugging keeps the folder and its media; plugging in again brings the same player back.
int plug(const std::filesystem::path& root, const std::string& chosen, bool in);
int speed(const std::filesystem::path& root, const std::string& chosen,
          std::uint64_t bytesPerSecond);
// Faults hold from the player's next command until they are cleared; set adds to those set.
int setFaults(const std::filesystem::path& root, const FaultOptions& options);
int clearFaults(const std::filesystem::path& root, const std::string& chosen);

}  // namespace tavroctl::sim
