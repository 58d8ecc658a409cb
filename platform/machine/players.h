// Every player this process can see, emulated or real, as the player listing shows it.
#pragma once

#include <cstdint>
#include <string>

namespace platform::machine {

enum class PlayerKind { emulated, real };

struct PlayerListing {
    std::string name;  // the name that chooses the player
    PlayerKind kind;
    std::string busPosition;  // "bus-port.port" for a real player, the folder for an emulated one
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    bool openable = false;  // this process has it on its bus
    std::string note;       // why it is not openable
};

}  // namespace platform::machine
