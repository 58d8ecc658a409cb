#include "platform/machine/libusb_device.h"

#include <libusb.h>

#include <algorithm>
#include <climits>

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

}  // namespace

int LibusbDevice::claim(libusb_device_handle* handle) {
    libusb_set_auto_detach_kernel_driver(handle, 1);
    return libusb_claim_interface(handle, descriptors::kDataInterface);
}

LibusbDevice::~LibusbDevice() {
    libusb_release_interface(handle_, descriptors::kDataInterface);
    libusb_close(handle_);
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
            return usb::UsbStatus::noResponse;
    }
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
    if (gone_.load())
        return {usb::UsbStatus::detached, 0};
    // The configuration and the halts go through the host's own calls, so that the host knows
    // the device's state as well as the device does.
    if (isSetConfiguration(setup))
        return setConfiguration(setup.wValue);
    if (isClearHalt(setup)) {
        const int result = libusb_clear_halt(handle_, static_cast<unsigned char>(setup.wIndex));
        return {statusOf(result), 0};
    }
    const auto length =
        static_cast<std::uint16_t>(std::min<std::size_t>(data.size(), setup.wLength));
    const int result =
        libusb_control_transfer(handle_, setup.bmRequestType, setup.bRequest, setup.wValue,
                                setup.wIndex, data.data(), length, milliseconds(kControlTimeout));
    if (result >= 0)
        return {usb::UsbStatus::ok, static_cast<std::size_t>(result)};
    const auto status = statusOf(result);
    // An unanswered control transfer is not retried: the port goes down until it is reset.
    return {status == usb::UsbStatus::nak ? usb::UsbStatus::noResponse : status, 0};
}

usb::UsbResult LibusbDevice::bulk(std::uint8_t endpointAddress, std::uint8_t* bytes,
                                  std::size_t length) {
    if (gone_.load())
        return {usb::UsbStatus::detached, 0};
    const int wanted = static_cast<int>(std::min<std::size_t>(length, INT_MAX));
    int moved = 0;
    const int result = libusb_bulk_transfer(handle_, endpointAddress, bytes, wanted, &moved,
                                            milliseconds(kBulkTimeout));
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
    if (!gone_.load())
        statusOf(libusb_clear_halt(handle_, endpointAddress));
}

void LibusbDevice::portReset() {
    if (!gone_.load())
        statusOf(libusb_reset_device(handle_));
}

}  // namespace platform::machine
