/*
 * Builds a real player's key text, such as "1234:abcd serial X1" or, without a serial, "1234:abcd
 * port 1-2.3".
 */
#include "platform/machine/players.h"

#include <array>
#include <cstdio>

namespace platform::machine {

std::string RealPlayerIdentity::key() const {
    std::array<char, 16> ids{};
    std::snprintf(ids.data(), ids.size(), "%04x:%04x", vid, pid);
    return std::string(ids.data()) + (serial.empty() ? " port " + portPath : " serial " + serial);
}

}  // namespace platform::machine
