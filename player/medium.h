// The player's storage media and the image file that holds each one in a player folder.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "usb/player_protocol.h"

namespace player {

// The firmware speaks the command set of usb/player_protocol.h, whose medium numbers are its
// media.
namespace protocol = usb::player_protocol;
using Medium = protocol::Medium;

inline constexpr std::array kAllMedia{Medium::flash, Medium::smc, Medium::mmc};

constexpr std::string_view imageFileName(Medium medium) {
    switch (medium) {
        case Medium::flash:
            return "flash.img";
        case Medium::smc:
            return "smc.img";
        case Medium::mmc:
            return "mmc.img";
    }
    return {};
}

constexpr std::string_view mediumName(Medium medium) {
    switch (medium) {
        case Medium::flash:
            return "flash";
        case Medium::smc:
            return "smc";
        case Medium::mmc:
            return "mmc";
    }
    return {};
}

constexpr std::optional<Medium> mediumFromNumber(unsigned number) {
    if (number >= 1 && number <= 3)
        return static_cast<Medium>(number);
    return std::nullopt;
}

constexpr std::optional<Medium> mediumFromName(std::string_view name) {
    for (Medium m : kAllMedia)
        if (mediumName(m) == name)
            return m;
    return std::nullopt;
}

constexpr bool isCard(Medium medium) {
    return medium != Medium::flash;
}

}  // namespace player
