// A small USB device for driver tests: configurable descriptors, a recorded log of what reached
// it, bulk IN data that can be held back (NAK) after a number of bytes, and a sink for bulk OUT.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "usb/device.h"

namespace tests {

struct FakeEndpoint {
    std::uint8_t address;
};

// A configuration descriptor with interface 0 (no endpoints) and, when withInterface1, interface
// 1 with the given bulk endpoints; vendor-specific padding descriptors bring it to totalLength
// when that is larger.
std::vector<std::uint8_t> makeConfiguration(bool withInterface1,
                                            const std::vector<std::uint8_t>& endpoints,
                                            std::size_t totalLength = 0);

struct BulkCall {
    std::uint8_t endpoint;
    std::size_t length;
    usb::UsbStatus answer;
};

class FakeUsbDevice : public usb::UsbDevice {
public:
    FakeUsbDevice(std::uint16_t vid, std::uint16_t pid, std::vector<std::uint8_t> configuration);

    usb::UsbResult control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) override;
    usb::UsbResult bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer) override;
    usb::UsbResult bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) override;
    void resetEndpoint(std::uint8_t endpoint) override;
    void portReset() override;

    // Bytes that bulk IN hands out, in order.
    void setInData(std::vector<std::uint8_t> data);
    // Bulk IN answers NAK once this many bytes have gone out (until released).
    void holdInAfter(std::size_t bytes);
    void releaseIn();
    // Bulk IN gives no answer at all (a transaction error) while set.
    void setInNoResponse(bool silent);
    void setStallVendorRequests(bool stall);

    std::vector<usb::SetupPacket> vendorRequests() const;
    std::vector<std::uint16_t> configurationReadLengths() const;
    std::vector<BulkCall> bulkCalls() const;
    std::vector<std::uint8_t> outData() const;
    std::vector<std::uint8_t> resetEndpoints() const;
    int naksGiven() const;
    // Waits until bulk IN has answered NAK at least count times in all (the host retries a held
    // endpoint, so each retry is another); false if that did not happen within a minute.
    bool waitForNaks(int count) const;
    int portResets() const;
    std::uint8_t configurationValue() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable nakGiven_;
    std::vector<std::uint8_t> deviceDescriptor_;
    std::vector<std::uint8_t> configuration_;
    std::vector<std::uint8_t> inData_;
    std::size_t inPosition_ = 0;
    std::size_t holdAfter_ = SIZE_MAX;
    bool stallVendor_ = false;
    bool inSilent_ = false;
    std::uint8_t configurationValue_ = 0;
    std::vector<usb::SetupPacket> vendorRequests_;
    std::vector<std::uint16_t> configurationReads_;
    std::vector<BulkCall> bulkCalls_;
    std::vector<std::uint8_t> outData_;
    std::vector<std::uint8_t> resets_;
    int naks_ = 0;
    int portResets_ = 0;
};

}  // namespace tests
