// A device on the bus as the stand-in host controller sees it: control transfers on
// endpoint 0 and bulk transfers on the data endpoints. The host controller calls these from its
// own thread or from the thread that submits a transfer to an idle controller; an implementation
// must be safe against calls from several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace usb {

struct SetupPacket {
    std::uint8_t bmRequestType;
    std::uint8_t bRequest;
    std::uint16_t wValue;
    std::uint16_t wIndex;
    std::uint16_t wLength;
};

enum class UsbStatus {
    ok,        // transfer complete (a bulk IN may be short: a short packet ended it)
    nak,       // endpoint has nothing to give or take now; the host retries later
    stall,     // endpoint halted or request refused; cleared by a pipe reset
    detached,  // the device is gone
    // The device did not answer the packet at all (a transaction error): its hub disables the
    // port, which passes nothing until it is reset.
    noResponse,
};

struct UsbResult {
    UsbStatus status;
    std::size_t transferred;  // bytes moved before the transfer ended
    // A bus of limited speed carries the packets until then; the host completes the transfer, or
    // sends its next packet, no earlier. The default (long past) is a bus that costs no time.
    std::chrono::steady_clock::time_point busyUntil{};
};

inline constexpr std::size_t kBulkPacketSize = 512;

class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    // A control transfer; data is the data stage (IN or OUT by bmRequestType bit 7).
    virtual UsbResult control(const SetupPacket& setup, std::span<std::uint8_t> data) = 0;
    // A bulk IN transfer into buffer, in 512-byte packets; ends at a short packet or when the
    // buffer is full.
    virtual UsbResult bulkIn(std::uint8_t endpointAddress, std::span<std::uint8_t> buffer) = 0;
    // A bulk OUT transfer of data, in 512-byte packets.
    virtual UsbResult bulkOut(std::uint8_t endpointAddress, std::span<const std::uint8_t> data) = 0;
    // Clears a halt on an endpoint (the host's reset pipe).
    virtual void resetEndpoint(std::uint8_t endpointAddress) = 0;
    // Called by the host controller when a port reset is issued.
    virtual void portReset() = 0;
    // Whether the device answers again, without a port reset, after a transaction error disabled
    // its port: the bus asks before it refuses a transfer on such a port. A port of the
    // stand-in's own hub stays disabled until it is reset; a device behind the computer's own
    // hub (a real player) is asked.
    virtual bool answersAgain() { return false; }

    // The device calls this when an endpoint that answered nak may now have data or room, so the
    // host controller retries at once instead of polling.
    void setActivityListener(std::function<void()> listener) { activity_ = std::move(listener); }

protected:
    void signalActivity() {
        if (activity_)
            activity_();
    }

private:
    std::function<void()> activity_;
};

}  // namespace usb
