// A device that passes everything through to a player but holds its bulk IN endpoint (answers
// NAK) once a given number of bytes has gone out, until released: a read is then in flight with a
// known part of its data delivered, however fast or slow the machine runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "usb/device.h"

namespace tavro_test {

class HeldPlayer : public usb::UsbDevice {
public:
    HeldPlayer(std::unique_ptr<usb::UsbDevice> player, std::size_t holdAfter);

    usb::UsbResult control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) override;
    usb::UsbResult bulkIn(std::uint8_t endpointAddress, std::span<std::uint8_t> buffer) override;
    usb::UsbResult bulkOut(std::uint8_t endpointAddress,
                           std::span<const std::uint8_t> data) override;
    void resetEndpoint(std::uint8_t endpointAddress) override;
    void portReset() override;

    // Waits until the host has asked for more than the held bytes (a read is waiting on the
    // player); false, with bulk IN released, if that did not happen within a minute.
    bool waitUntilHolding();
    // Lets bulk IN run on.
    void release();

private:
    std::unique_ptr<usb::UsbDevice> player_;
    std::mutex mutex_;
    std::condition_variable holding_;
    std::size_t allowance_;
    bool released_ = false;
    bool askedPastHold_ = false;
};

}  // namespace tavro_test
