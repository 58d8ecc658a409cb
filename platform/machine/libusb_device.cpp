#include "platform/machine/libusb_device.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>

#include "usb/player_descriptors.h"
#include "usb/requests.h"

namespace platform::machine {
namespace {

namespace descriptors = usb::player_descriptors;

unsigned int milliseconds(std::chrono::milliseconds timeout) {
    return static_cast<unsigned int>(timeout.count());
}

bool isSetConfiguration(const usb::SetupPacket& setup) {
    return setup.bmRequestType == usb::request_type::kStandardDeviceOut &&
           setup.bRequest == usb::request::setConfiguration;
}

bool isClearHalt(const usb::SetupPacket& setup) {
    return setup.bmRequestType == usb::request_type::kStandardEndpointOut &&
           setup.bRequest == usb::request::clearFeature &&
           setup.wValue == usb::kEndpointHaltFeature;
}

// The bit of an endpoint address in a mask of endpoints: 16 numbers each way.
std::uint32_t endpointBit(std::uint8_t endpointAddress) {
    const unsigned in = (endpointAddress & usb::request_type::kDirectionIn) != 0 ? 16 : 0;
    return std::uint32_t{1} << (in + (endpointAddress & 0x0F));
}

constexpr usb::UsbResult kDetached{usb::UsbStatus::detached, 0};

}  // namespace

int LibusbDevice::claim(libusb_device_handle* handle) {
    libusb_set_auto_detach_kernel_driver(handle, 1);
    return libusb_claim_interface(handle, descriptors::kDataInterface);
}

LibusbDevice::~LibusbDevice() {
    close();
}

void LibusbDevice::close() {
    std::unique_lock lock(handleMutex_);
    if (handle_ == nullptr)
        return;
    // A device left waiting for the rest of a transfer starts afresh for the next program.
    if (stateUnknown_.load() && !gone_.load())
        libusb_reset_device(handle_);
    libusb_release_interface(handle_, descriptors::kDataInterface);
    libusb_close(handle_);
    handle_ = nullptr;
    gone_.store(true);
}

usb::UsbStatus LibusbDevice::statusOf(int result) {
    switch (result) {
        case LIBUSB_SUCCESS:
            return usb::UsbStatus::ok;
        case LIBUSB_ERROR_TIMEOUT:
            return usb::UsbStatus::nak;
        case LIBUSB_ERROR_PIPE:
            return usb::UsbStatus::stall;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            gone_.store(true);
            return usb::UsbStatus::detached;
        default:
            stateUnknown_.store(true);
            return usb::UsbStatus::noResponse;
    }
}

void LibusbDevice::clearHaltBeforeUse(std::uint8_t endpointAddress) {
    const std::uint32_t bit = endpointBit(endpointAddress);
    if ((halted_.load() & bit) == 0)
        return;
    if (libusb_clear_halt(handle_, endpointAddress) == LIBUSB_SUCCESS)
        halted_.fetch_and(~bit);
}

usb::UsbResult LibusbDevice::setConfiguration(std::uint16_t value) {
    // The player has one configuration, which the system set when it found the device; the
    // interface stays claimed when the driver deconfigures it.
    if (value == 0)
        return {usb::UsbStatus::ok, 0};
    int current = 0;
    int result = libusb_get_configuration(handle_, &current);
    if (result == LIBUSB_SUCCESS && current != value) {
        libusb_release_interface(handle_, descriptors::kDataInterface);
        result = libusb_set_configuration(handle_, value);
        if (result == LIBUSB_SUCCESS)
            result = claim(handle_);
    }
    return {statusOf(result), 0};
}

usb::UsbResult LibusbDevice::control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) {
    std::shared_lock lock(handleMutex_);
    if (gone_.load())
        return kDetached;
    // The configuration and the halts go through the host's own calls, so that the host knows
    // the device's state as well as the device does.
    if (isSetConfiguration(setup))
        return setConfiguration(setup.wValue);
    if (isClearHalt(setup)) {
        const auto endpoint = static_cast<std::uint8_t>(setup.wIndex);
        const int result = libusb_clear_halt(handle_, endpoint);
        if (result == LIBUSB_SUCCESS)
            halted_.fetch_and(~endpointBit(endpoint));
        return {statusOf(result), 0};
    }
    const auto length =
        static_cast<std::uint16_t>(std::min<std::size_t>(data.size(), setup.wLength));
    const int result =
        libusb_control_transfer(handle_, setup.bmRequestType, setup.bRequest, setup.wValue,
                                setup.wIndex, data.data(), length, milliseconds(kControlTimeout));
    if (result >= 0)
        return {usb::UsbStatus::ok, static_cast<std::size_t>(result)};
    // An unanswered control transfer is not retried: it is a transaction error.
    return {statusOf(result == LIBUSB_ERROR_TIMEOUT ? LIBUSB_ERROR_IO : result), 0};
}

usb::UsbResult LibusbDevice::bulk(std::uint8_t endpointAddress, std::uint8_t* bytes,
                                  std::size_t length) {
    std::shared_lock lock(handleMutex_);
    if (gone_.load())
        return kDetached;
    clearHaltBeforeUse(endpointAddress);
    const int wanted = static_cast<int>(std::min<std::size_t>(length, INT_MAX));
    int moved = 0;
    const int result = libusb_bulk_transfer(handle_, endpointAddress, bytes, wanted, &moved,
                                            milliseconds(kBulkTimeout));
    if (result == LIBUSB_ERROR_PIPE)
        halted_.fetch_or(endpointBit(endpointAddress));
    return {statusOf(result), static_cast<std::size_t>(std::max(moved, 0))};
}

usb::UsbResult LibusbDevice::bulkIn(std::uint8_t endpointAddress, std::span<std::uint8_t> buffer) {
    return bulk(endpointAddress, buffer.data(), buffer.size());
}

usb::UsbResult LibusbDevice::bulkOut(std::uint8_t endpointAddress,
                                     std::span<const std::uint8_t> data) {
    // libusb takes one buffer for both directions; an OUT transfer only reads it.
    return bulk(endpointAddress, const_cast<std::uint8_t*>(data.data()), data.size());
}

void LibusbDevice::resetEndpoint(std::uint8_t endpointAddress) {
    std::shared_lock lock(handleMutex_);
    if (gone_.load())
        return;
    if (statusOf(libusb_clear_halt(handle_, endpointAddress)) == usb::UsbStatus::ok)
        halted_.fetch_and(~endpointBit(endpointAddress));
}

void LibusbDevice::portReset() {
    std::shared_lock lock(handleMutex_);
    // A device whose every transfer was answered is in a known state: a reset (of the port
    // disabled at the device's removal, say) would only cost the next program its setup.
    if (gone_.load() || !stateUnknown_.load())
        return;
    if (statusOf(libusb_reset_device(handle_)) == usb::UsbStatus::ok) {
        stateUnknown_.store(false);
        halted_.store(0);
    }
}

bool LibusbDevice::answersAgain() {
    std::shared_lock lock(handleMutex_);
    if (gone_.load())
        return false;
    std::array<std::uint8_t, 2> status{};
    const int result = libusb_control_transfer(
        handle_, usb::request_type::kStandardDeviceIn, usb::request::getStatus, 0, 0, status.data(),
        static_cast<std::uint16_t>(status.size()), milliseconds(kAnswerTimeout));
    if (result < 0)
        statusOf(result);
    return result >= 0;
}

}  // namespace platform::machine
