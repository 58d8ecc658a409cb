// The standard USB control requests as they travel in a setup packet: request types, request
// codes, descriptor types and feature selectors.
#pragma once

#include <cstdint>

namespace usb {

// bmRequestType: direction (bit 7), type (bits 5-6) and recipient (bits 0-4).
namespace request_type {
inline constexpr std::uint8_t kDirectionIn = 0x80;
inline constexpr std::uint8_t kStandardDeviceOut = 0x00;
inline constexpr std::uint8_t kStandardInterfaceOut = 0x01;
inline constexpr std::uint8_t kStandardEndpointOut = 0x02;
inline constexpr std::uint8_t kStandardDeviceIn = kDirectionIn | kStandardDeviceOut;
inline constexpr std::uint8_t kStandardInterfaceIn = kDirectionIn | kStandardInterfaceOut;
inline constexpr std::uint8_t kStandardEndpointIn = kDirectionIn | kStandardEndpointOut;
inline constexpr std::uint8_t kVendorInterfaceOut = 0x41;
inline constexpr std::uint8_t kVendorInterfaceIn = kDirectionIn | kVendorInterfaceOut;
}  // namespace request_type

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
inline constexpr std::uint8_t interface = 4;
inline constexpr std::uint8_t endpoint = 5;
inline constexpr std::uint8_t vendor = 0xFF;
}  // namespace descriptor_type

inline constexpr std::uint16_t kEndpointHaltFeature = 0;

}  // namespace usb
