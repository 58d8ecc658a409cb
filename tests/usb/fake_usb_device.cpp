/*
 * Fakes a USB player for driver tests. Control requests answer device and configuration descriptor
 * reads from stored bytes, keep the set-configuration value, and log vendor requests. Bulk IN
 * hands out a preset buffer and answers NAK past a hold point; bulk OUT collects everything sent.
 * Every FakeUsbDevice call after construction takes the one mutex, so a test thread can change
 * settings and read the logs while a driver runs. bulkIn signals the condition variable that
 * waitForNaks sleeps on.
 */
#include "tests/usb/fake_usb_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "usb/player_descriptors.h"
#include "usb/requests.h"

namespace tests {
namespace rt = usb::request_type;
namespace dt = usb::descriptor_type;

namespace {

template <std::size_t N>
std::vector<std::uint8_t> bytesOf(const std::array<std::uint8_t, N>& bytes) {
    return {bytes.begin(), bytes.end()};
}

}  // namespace

std::vector<std::uint8_t> makeConfiguration(bool withInterface1,
                                            const std::vector<std::uint8_t>& endpoints,
                                            std::size_t totalLength) {
    // Configuration header: length 9, type 2, and the interface count, 2 with interface 1 and 1
    // without. The total length in bytes 2 and 3 stays zero until the end.
    std::vector<std::uint8_t> bytes{
        9, 2, 0, 0, static_cast<std::uint8_t>(withInterface1 ? 2 : 1), 1, 0, 0x80, 50};
    const std::vector<std::uint8_t> interface0{9, 4, 0, 0, 0, 0xFF, 0, 0, 0};
    bytes.insert(bytes.end(), interface0.begin(), interface0.end());
    if (withInterface1) {
        const std::vector<std::uint8_t> interface1{
            9, 4, 1, 0, static_cast<std::uint8_t>(endpoints.size()), 0xFF, 0, 0, 0};
        bytes.insert(bytes.end(), interface1.begin(), interface1.end());
        for (const auto address : endpoints) {
            // Bulk endpoint (attribute 2) with a max packet size of 0x0200, that is 512, stored
            // low byte first.
            const std::vector<std::uint8_t> endpoint{7, 5, address, 2, 0x00, 0x02, 0};
            bytes.insert(bytes.end(), endpoint.begin(), endpoint.end());
        }
    }
    // Vendor-specific descriptors (type 0xFF) as padding, at most 255 bytes each.
    while (bytes.size() < totalLength) {
        const std::size_t missing = totalLength - bytes.size();
        // A padding descriptor carries a 2-byte length/type header, so the last piece must be at
        // least 2 bytes. With 256 or 257 bytes missing, a 255-byte piece would leave only 1 or 2,
        // so 200 is taken instead. Example: 256 missing gives 200, then 56.
        const std::size_t length = missing > 255 ? (missing - 255 < 2 ? 200 : 255) : missing;
        bytes.push_back(static_cast<std::uint8_t>(length));
        bytes.push_back(0xFF);
        bytes.insert(bytes.end(), length - 2, 0xA5);
    }
    // Total length, little-endian, counted after padding. Example: 300 bytes gives 0x2C, 0x01.
    bytes[2] = static_cast<std::uint8_t>(bytes.size() & 0xFF);
    bytes[3] = static_cast<std::uint8_t>(bytes.size() >> 8);
    return bytes;
}

FakeUsbDevice::FakeUsbDevice(std::uint16_t vid, std::uint16_t pid,
                             std::vector<std::uint8_t> configuration)
    : deviceDescriptor_(bytesOf(usb::player_descriptors::deviceDescriptor(vid, pid, 0))),
      configuration_(std::move(configuration)) {}

usb::UsbResult FakeUsbDevice::control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    if (setup.bmRequestType == rt::kStandardDeviceIn &&
        setup.bRequest == usb::request::getDescriptor) {
        // The descriptor type is the high byte of wValue.
        const auto type = static_cast<std::uint8_t>(setup.wValue >> 8);
        const std::vector<std::uint8_t>* source = nullptr;
        if (type == dt::device)
            source = &deviceDescriptor_;
        if (type == dt::configuration) {
            source = &configuration_;
            // Records each configuration read's wLength, so a test can check how many bytes the
            // host asked for on every read.
            configurationReads_.push_back(setup.wLength);
        }
        if (source == nullptr)
            return {usb::UsbStatus::stall, 0};
        const std::size_t count =
            std::min({data.size(), source->size(), std::size_t{setup.wLength}});
        std::memcpy(data.data(), source->data(), count);
        return {usb::UsbStatus::ok, count};
    }
    if (setup.bmRequestType == rt::kStandardDeviceOut &&
        setup.bRequest == usb::request::setConfiguration) {
        configurationValue_ = static_cast<std::uint8_t>(setup.wValue);
        return {usb::UsbStatus::ok, 0};
    }
    if (setup.bmRequestType == rt::kVendorInterfaceOut ||
        setup.bmRequestType == rt::kVendorInterfaceIn) {
        vendorRequests_.push_back(setup);
        if (stallVendor_)
            return {usb::UsbStatus::stall, 0};
        if (setup.bmRequestType == rt::kVendorInterfaceIn)
            for (std::size_t i = 0; i < data.size(); ++i)
                data[i] = static_cast<std::uint8_t>(setup.bRequest + i);
        return {usb::UsbStatus::ok, data.size()};
    }
    return {usb::UsbStatus::stall, 0};
}

usb::UsbResult FakeUsbDevice::bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer) {
    std::lock_guard lock(mutex_);
    if (inSilent_) {
        // No-response mode ignores the hold and the data position, but each call is still logged.
        bulkCalls_.push_back({endpoint, buffer.size(), usb::UsbStatus::noResponse});
        return {usb::UsbStatus::noResponse, 0};
    }
    // Bytes that may still go out before the hold point. Example: hold 100, position 60, buffer 64
    // gives 40. At or past the hold it is 0.
    const std::size_t allowed =
        holdAfter_ > inPosition_ ? std::min(holdAfter_ - inPosition_, buffer.size()) : 0;
    const std::size_t available = std::min(allowed, inData_.size() - inPosition_);
    // NAK only while unread data remains. Once inData_ is used up, a held endpoint answers ok with
    // 0 bytes.
    if (allowed == 0 && inPosition_ < inData_.size()) {
        ++naks_;
        // Wakes waitForNaks so it can recheck the running NAK count.
        nakGiven_.notify_all();
        bulkCalls_.push_back({endpoint, buffer.size(), usb::UsbStatus::nak});
        return {usb::UsbStatus::nak, 0};
    }
    std::memcpy(buffer.data(), inData_.data() + inPosition_, available);
    inPosition_ += available;
    bulkCalls_.push_back({endpoint, buffer.size(), usb::UsbStatus::ok});
    return {usb::UsbStatus::ok, available};
}

usb::UsbResult FakeUsbDevice::bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    outData_.insert(outData_.end(), data.begin(), data.end());
    bulkCalls_.push_back({endpoint, data.size(), usb::UsbStatus::ok});
    return {usb::UsbStatus::ok, data.size()};
}

void FakeUsbDevice::resetEndpoint(std::uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    resets_.push_back(endpoint);
}

void FakeUsbDevice::portReset() {
    // A reset device is back in its default state: unconfigured.
    std::lock_guard lock(mutex_);
    ++portResets_;
    configurationValue_ = 0;
}

void FakeUsbDevice::setInData(std::vector<std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    inData_ = std::move(data);
    // New data is read from its start, so a later bulkIn never continues at the old position.
    inPosition_ = 0;
}

void FakeUsbDevice::holdInAfter(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    holdAfter_ = bytes;
}

void FakeUsbDevice::releaseIn() {
    {
        std::lock_guard lock(mutex_);
        // SIZE_MAX removes the hold, because holdAfter_ then always exceeds inPosition_.
        holdAfter_ = SIZE_MAX;
    }
    signalActivity();
}

void FakeUsbDevice::setInNoResponse(bool silent) {
    std::lock_guard lock(mutex_);
    inSilent_ = silent;
}

void FakeUsbDevice::setStallVendorRequests(bool stall) {
    std::lock_guard lock(mutex_);
    stallVendor_ = stall;
}

std::vector<usb::SetupPacket> FakeUsbDevice::vendorRequests() const {
    std::lock_guard lock(mutex_);
    return vendorRequests_;
}

std::vector<std::uint16_t> FakeUsbDevice::configurationReadLengths() const {
    std::lock_guard lock(mutex_);
    return configurationReads_;
}

std::vector<BulkCall> FakeUsbDevice::bulkCalls() const {
    std::lock_guard lock(mutex_);
    return bulkCalls_;
}

std::vector<std::uint8_t> FakeUsbDevice::outData() const {
    std::lock_guard lock(mutex_);
    return outData_;
}

std::vector<std::uint8_t> FakeUsbDevice::resetEndpoints() const {
    std::lock_guard lock(mutex_);
    return resets_;
}

int FakeUsbDevice::naksGiven() const {
    std::lock_guard lock(mutex_);
    return naks_;
}

bool FakeUsbDevice::waitForNaks(int count) const {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked on every wakeup, and NAKs counted before the call also count. The
    // result is false only if the count is still short after a minute.
    return nakGiven_.wait_for(lock, std::chrono::minutes(1), [&] { return naks_ >= count; });
}

int FakeUsbDevice::portResets() const {
    std::lock_guard lock(mutex_);
    return portResets_;
}

std::uint8_t FakeUsbDevice::configurationValue() const {
    std::lock_guard lock(mutex_);
    return configurationValue_;
}

}  // namespace tests
