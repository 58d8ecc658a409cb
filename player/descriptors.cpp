#include "player/descriptors.h"

namespace player::usb {

std::array<std::uint8_t, 18> deviceDescriptor(UsbIdentity identity) {
    return {18,
            1,  // length, type
            0x00,
            0x02,  // USB 2.0
            0xFF,
            0,
            0,   // vendor class
            64,  // endpoint 0 packet size
            static_cast<std::uint8_t>(identity.vid),
            static_cast<std::uint8_t>(identity.vid >> 8),
            static_cast<std::uint8_t>(identity.pid),
            static_cast<std::uint8_t>(identity.pid >> 8),
            0x00,
            0x01,  // device release 1.00
            0,
            0,
            0,   // no strings
            1};  // one configuration
}

}  // namespace player::usb
