/*
 * Converts a USB vendor and product pair to and from eight-digit hexadecimal text, and builds the
 * hardware id string from it; parsing accepts only exactly two halves of four hexadecimal digits
 * each.
 */
#include "player/identity.h"

#include <charconv>
#include <cstdio>

namespace player {

std::optional<UsbIdentity> parseVidPid(std::string_view text) {
    if (text.size() != 8)
        return std::nullopt;
    auto parseHalf = [](std::string_view half) -> std::optional<std::uint16_t> {
        std::uint16_t value = 0;
        auto [end, error] = std::from_chars(half.data(), half.data() + half.size(), value, 16);
        // from_chars stops at the first character that is not a hex digit, so the end must reach
        // the end of the half: "7AB0030G" fails here instead of being read as "030".
        if (error != std::errc{} || end != half.data() + half.size())
            return std::nullopt;
        return value;
    };
    auto vid = parseHalf(text.substr(0, 4));
    auto pid = parseHalf(text.substr(4, 4));
    if (!vid || !pid)
        return std::nullopt;
    return UsbIdentity{*vid, *pid};
}

std::string formatVidPid(UsbIdentity identity) {
    char text[9];
    std::snprintf(text, sizeof text, "%04X%04X", identity.vid, identity.pid);
    return text;
}

std::string hardwareId(UsbIdentity identity) {
    char text[32];
    std::snprintf(text, sizeof text, "USB\\Vid_%04x&Pid_%04x", identity.vid, identity.pid);
    return text;
}

}  // namespace player
