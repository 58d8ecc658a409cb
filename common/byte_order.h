// Reading and writing fixed-width numbers in byte buffers: little-endian (USB, FAT, RIFF) and
// big-endian.
#pragma once

#include <cstdint>
#include <span>

namespace common {

// The span must hold at least 2 bytes, as operator[] does no checking; bytes 0x34 0x12 give
// 0x1234.
inline std::uint16_t loadLe16(std::span<const std::uint8_t> at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
inline std::uint32_t loadLe32(std::span<const std::uint8_t> at) {
    // Each byte is widened before it is shifted, so bit 7 of byte 3 lands in bit 31 without going
    // through int.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
inline void storeLe16(std::span<std::uint8_t> at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}
// Writes the least significant byte first: 0x12345678 becomes 78 56 34 12.
inline void storeLe32(std::span<std::uint8_t> at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
// The most significant byte comes first: bytes 12 34 56 78 give 0x12345678.
inline std::uint32_t loadBe32(std::span<const std::uint8_t> at) {
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}
inline void storeBe32(std::span<std::uint8_t> at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
}

}  // namespace common
