// The player's USB descriptors: one configuration; interface 0 without endpoints and interface 1,
// the one the PC uses, with three bulk endpoints (IN, OUT, and a second IN the PC never opens).
#pragma once

#include <array>
#include <cstdint>

#include "player/identity.h"

namespace player::usb {

inline constexpr std::uint8_t kEndpointIn = 0x81;
inline constexpr std::uint8_t kEndpointOut = 0x02;
inline constexpr std::uint8_t kEndpointSpare = 0x83;
inline constexpr std::uint8_t kConfigurationValue = 1;
inline constexpr std::uint8_t kDataInterface = 1;

namespace request {
inline constexpr std::uint8_t getStatus = 0;
inline constexpr std::uint8_t clearFeature = 1;
inline constexpr std::uint8_t setFeature = 3;
inline constexpr std::uint8_t setAddress = 5;
inline constexpr std::uint8_t getDescriptor = 6;
inline constexpr std::uint8_t getConfiguration = 8;
inline constexpr std::uint8_t setConfiguration = 9;
inline constexpr std::uint8_t getInterface = 10;
inline constexpr std::uint8_t setInterface = 11;
}  // namespace request

namespace descriptor_type {
inline constexpr std::uint8_t device = 1;
inline constexpr std::uint8_t configuration = 2;
inline constexpr std::uint8_t string = 3;
}  // namespace descriptor_type

inline constexpr std::uint16_t kEndpointHaltFeature = 0;

std::array<std::uint8_t, 18> deviceDescriptor(UsbIdentity identity);

inline constexpr std::array<std::uint8_t, 48> kConfigurationDescriptor{
    // configuration: total length 48, two interfaces, value 1, bus powered, 100 mA
    9, 2, 48, 0, 2, kConfigurationValue, 0, 0x80, 50,
    // interface 0, alternate 0, no endpoints, vendor class
    9, 4, 0, 0, 0, 0xFF, 0, 0, 0,
    // interface 1, alternate 0, three endpoints, vendor class
    9, 4, kDataInterface, 0, 3, 0xFF, 0, 0, 0,
    // bulk endpoints of 512-byte packets
    7, 5, kEndpointIn, 2, 0x00, 0x02, 0, 7, 5, kEndpointOut, 2, 0x00, 0x02, 0, 7, 5, kEndpointSpare,
    2, 0x00, 0x02, 0};

// String descriptor 0: the one language, US English.
inline constexpr std::array<std::uint8_t, 4> kLanguageDescriptor{4, 3, 0x09, 0x04};

}  // namespace player::usb
