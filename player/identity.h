// The USB identity of an emulated player: vendor and product id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace player {

struct UsbIdentity {
    std::uint16_t vid;
    std::uint16_t pid;
    friend bool operator==(const UsbIdentity&, const UsbIdentity&) = default;
};

// The identity every new player gets unless told otherwise; the driver's INF and the installer's
// VIDPID setting name the same pair.
inline constexpr UsbIdentity kDefaultIdentity{0x7AB0, 0x0301};

// "VVVVPPPP", eight hexadecimal digits (either case).
std::optional<UsbIdentity> parseVidPid(std::string_view text);
// Upper-case "VVVVPPPP".
std::string formatVidPid(UsbIdentity identity);
// "USB\Vid_vvvv&Pid_pppp", lower-case digits.
std::string hardwareId(UsbIdentity identity);

}  // namespace player
