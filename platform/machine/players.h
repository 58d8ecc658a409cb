// Every player this process can see, emulated or real, as the player listing shows it.
#pragma once

#include <cstdint>
#include <string>

namespace platform::machine {

enum class PlayerKind { emulated, real };

// How the machine learns that a real player was plugged in or pulled: from libusb's hot-plug
// events, by looking at the buses periodically (where libusb has no hot-plug, or when
// TAVRO_USB_HOTPLUG=poll asks for it), or not at all (libusb could not start).
enum class PlugWatch { hotplugEvents, polling, off };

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
