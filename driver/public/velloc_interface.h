// Velloc's public contract: what a program needs to find a player's device interface and to
// talk to the driver through DeviceIoControl. The driver, the main program, the tests and the
// fuzz harnesses include this one header.
#pragma once

#include <cstdint>

#include "platform/kernel/guid.h"
#include "platform/kernel/io_control_codes.h"

namespace velloc {

// The device interface class that the driver registers for every player.
// {CB519FA1-E908-11D2-AADD-0060673487B7}
inline constexpr GUID interfaceClassGuid = {
    0xCB519FA1, 0xE908, 0x11D2, {0xAA, 0xDD, 0x00, 0x60, 0x67, 0x34, 0x87, 0xB7}};

// Control codes of the control interface (device type unknown, buffered, any access).
inline constexpr std::uint32_t ioctlGetConfigDescriptor =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr std::uint32_t ioctlResetDevice =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr std::uint32_t ioctlResetPipe =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 2, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr std::uint32_t ioctlVendorRequest =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 3, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr std::uint32_t ioctlAbortPipes =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 4, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr std::uint32_t ioctlCancelTransfer =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 5, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(ioctlGetConfigDescriptor == 0x220000 && ioctlCancelTransfer == 0x220014);

// The 20-byte command block of a vendor request: offsets of its fields, multi-byte fields
// little-endian, the data and length 32-bit addresses in the calling process. Reserved bytes
// are zero.
namespace command_block {
inline constexpr std::uint32_t size = 20;
inline constexpr std::uint32_t request = 0;
inline constexpr std::uint32_t value = 2;
inline constexpr std::uint32_t index = 4;
inline constexpr std::uint32_t dataAddress = 8;
inline constexpr std::uint32_t lengthAddress = 12;
inline constexpr std::uint32_t direction = 16;  // nonzero: the driver copies data to the caller
}  // namespace command_block

}  // namespace velloc
