// A real player on the stand-in bus: the usb::UsbDevice of a device opened with libusb-1.0.
//
// Every transfer is synchronous with a short timeout, so no thread waits on the device for long:
// a bulk transfer that moves nothing before the timeout answers nak, and the host controller
// retries it or fails it after its own bulk timeout. The player's data interface is claimed
// while the device is on the bus (a kernel driver that holds it steps aside and gets it back when
// the device is closed), so no other program drives the player meanwhile; a device gone from the
// bus answers detached from then on.
//
// The computer's own hub keeps the real port working through a transaction error: the device
// answers again when it is asked (answersAgain). An endpoint that stalled stays halted, as USB
// has it, until the host clears the halt: on reset endpoint, or before the next transfer on it.
// A transfer that got no answer leaves the device's state unknown; only then does a port reset
// (or closing the device) reset the real device.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <span>

#include "usb/device.h"

struct libusb_device_handle;

namespace platform::machine {

class LibusbDevice final : public usb::UsbDevice {
public:
    // Claims the data interface of an open handle: a libusb error code, LIBUSB_SUCCESS (0) when
    // the handle may go to the constructor.
    static int claim(libusb_device_handle* handle);
    // Takes a claimed handle over; it is released and closed with the device.
    explicit LibusbDevice(libusb_device_handle* handle) : handle_(handle) {}
    ~LibusbDevice() override;
    // Releases and closes the handle now (a device that is gone): every request answers
    // detached from then on.
    void close();
    // Whether the device is gone from the bus (or closed).
    bool gone() const { return gone_.load(); }
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    usb::UsbResult control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) override;
    usb::UsbResult bulkIn(std::uint8_t endpointAddress, std::span<std::uint8_t> buffer) override;
    usb::UsbResult bulkOut(std::uint8_t endpointAddress,
                           std::span<const std::uint8_t> data) override;
    void resetEndpoint(std::uint8_t endpointAddress) override;
    void portReset() override;
    bool answersAgain() override;

    // Whether a transfer got no answer since the device was opened or last reset.
    bool stateUnknown() const { return stateUnknown_.load(); }

    // How long one bulk transfer may wait for the device before it answers nak.
    static constexpr std::chrono::milliseconds kBulkTimeout{200};
    // A control transfer unanswered this long is a transaction error.
    static constexpr std::chrono::milliseconds kControlTimeout{2000};
    // How long the question whether the device answers again may wait.
    static constexpr std::chrono::milliseconds kAnswerTimeout{500};

private:
    usb::UsbResult setConfiguration(std::uint16_t value);
    usb::UsbResult bulk(std::uint8_t endpointAddress, std::uint8_t* bytes, std::size_t length);
    // Clears a halt that a stall left on the endpoint before it carries a transfer again.
    void clearHaltBeforeUse(std::uint8_t endpointAddress);
    // Maps a libusb result, remembering a device that is gone and a transfer without an answer.
    usb::UsbStatus statusOf(int libusbResult);

    // Transfers use the handle under a shared lock; close() takes it alone.
    std::shared_mutex handleMutex_;
    libusb_device_handle* handle_;
    std::atomic<bool> gone_{false};
    std::atomic<bool> stateUnknown_{false};
    std::atomic<std::uint32_t> halted_{0};  // a bit per endpoint (endpointBit)
};

}  // namespace platform::machine
