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

// Who a real player is: its serial number with vendor and product where it has a serial number,
// else the port it is plugged into with vendor and product. The same player plugged in again
// has the same identity; its name, from the port, stays the same in the same port.
struct RealPlayerIdentity {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::string serial;    // empty when the player has none
    std::string portPath;  // "bus-port.port...", as Linux names a USB device's place

    // "usb-" and the port path: the name that chooses the player.
    std::string name() const { return "usb-" + portPath; }
    // The serial number, or the port where there is none, with the ids: one text per player.
    std::string key() const;
    bool operator==(const RealPlayerIdentity& other) const { return key() == other.key(); }
};

struct PlayerListing {
    std::string name;  // the name that chooses the player
    PlayerKind kind;
    std::string busPosition;  // "bus-port.port" for a real player, the folder for an emulated one
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    bool openable = false;          // this process has it on its bus
    std::string note;               // why it is not openable
    RealPlayerIdentity identity{};  // a real player's (its serial only where it could be read)
};

}  // namespace platform::machine
