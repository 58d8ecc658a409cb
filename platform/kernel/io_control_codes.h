// How a device I/O control code is built, shared by the kernel and user-mode stand-ins as the
// platform shares it between its kernel and application headers.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t FILE_DEVICE_UNKNOWN = 0x00000022;

inline constexpr std::uint32_t METHOD_BUFFERED = 0;
inline constexpr std::uint32_t METHOD_NEITHER = 3;
inline constexpr std::uint32_t FILE_ANY_ACCESS = 0;

constexpr std::uint32_t CTL_CODE(std::uint32_t deviceType, std::uint32_t function,
                                 std::uint32_t method, std::uint32_t access) {
    return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
