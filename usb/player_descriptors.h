// The player's USB descriptors: one configuration; interface 0 without endpoints and interface 1,
// the one the PC uses, with three bulk endpoints (IN, OUT, and a second IN the PC never opens).
#pragma once

#include <array>
#include <cstdint>

#include "usb/requests.h"

namespace usb::player_descriptors {

inline constexpr std::uint8_t kEndpointIn = 0x81;
inline constexpr std::uint8_t kEndpointOut = 0x02;
inline constexpr std::uint8_t kEndpointSpare = 0x83;
inline constexpr std::uint8_t kConfigurationValue = 1;
inline constexpr std::uint8_t kDataInterface = 1;
inline constexpr std::uint8_t kVendorClass = 0xFF;

// A USB 2.0 device descriptor with one configuration, no strings and a 64-byte endpoint 0.
constexpr std::array<std::uint8_t, 18> deviceDescriptor(std::uint16_t vid, std::uint16_t pid,
                                                        std::uint8_t deviceClass = kVendorClass) {
    return {18,
            descriptor_type::device,
            0x00,
            0x02,  // USB 2.0
            deviceClass,
            0,
            0,
            64,  // endpoint 0 packet size
            static_cast<std::uint8_t>(vid),
            static_cast<std::uint8_t>(vid >> 8),
            static_cast<std::uint8_t>(pid),
            static_cast<std::uint8_t>(pid >> 8),
            0x00,
            0x01,  // device release 1.00
            0,
            0,
            0,   // no strings
            1};  // one configuration
}

inline constexpr std::array<std::uint8_t, 48> kConfigurationDescriptor{
    // configuration: total length 48, two interfaces, value 1, bus powered, 100 mA
    9, 2, 48, 0, 2, kConfigurationValue, 0, 0x80, 50,
    // interface 0, alternate 0, no endpoints, vendor class
    9, 4, 0, 0, 0, kVendorClass, 0, 0, 0,
    // interface 1, alternate 0, three endpoints, vendor class
    9, 4, kDataInterface, 0, 3, kVendorClass, 0, 0, 0,
    // bulk endpoints of 512-byte packets
    7, 5, kEndpointIn, 2, 0x00, 0x02, 0, 7, 5, kEndpointOut, 2, 0x00, 0x02, 0, 7, 5, kEndpointSpare,
    2, 0x00, 0x02, 0};

// String descriptor 0: the one language, US English.
inline constexpr std::array<std::uint8_t, 4> kLanguageDescriptor{4, 3, 0x09, 0x04};

}  // namespace usb::player_descriptors
