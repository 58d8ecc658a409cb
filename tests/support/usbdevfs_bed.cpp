#include "tests/support/usbdevfs_bed.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <span>
#include <stdexcept>

#include "usb/player_descriptors.h"
#include "usb/requests.h"

namespace tavro_test {
namespace {

namespace descriptors = usb::player_descriptors;

constexpr const char* kSysPath = "/devices/usb1/1-2";
constexpr const char* kDeviceNode = "dev/bus/usb/001/002";
constexpr const char* kKernelDriver = "player-storage";
constexpr std::size_t kSetupBytes = 8;

int errnoOf(usb::UsbStatus status) {
    switch (status) {
        case usb::UsbStatus::ok:
        case usb::UsbStatus::nak:
            return 0;
        case usb::UsbStatus::stall:
            return EPIPE;
        case usb::UsbStatus::detached:
            return ENODEV;
        case usb::UsbStatus::noResponse:
            return EPROTO;
    }
    return EPROTO;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

template <typename Value>
Value* resolved(UMockdevIoctlData* argument, UMockdevIoctlData** holder) {
    *holder = umockdev_ioctl_data_resolve(argument, 0, sizeof(Value), nullptr);
    return *holder != nullptr ? reinterpret_cast<Value*>((*holder)->data) : nullptr;
}

// The data of a resolved argument, released at the end of the request.
class Resolved {
public:
    ~Resolved() {
        if (data_ != nullptr)
            g_object_unref(data_);
    }
    UMockdevIoctlData** holder() { return &data_; }

private:
    UMockdevIoctlData* data_ = nullptr;
};

}  // namespace

struct UsbdevfsBed::Urb {
    UMockdevIoctlData* data;    // the client's usbdevfs_urb, resolved
    UMockdevIoctlData* buffer;  // its buffer, resolved (null without one)
    std::size_t done = 0;

    usbdevfs_urb& urb() const { return *reinterpret_cast<usbdevfs_urb*>(data->data); }
    std::uint8_t* bytes() const { return buffer != nullptr ? buffer->data : nullptr; }
    std::size_t length() const { return static_cast<std::size_t>(urb().buffer_length); }

    ~Urb() {
        if (buffer != nullptr)
            g_object_unref(buffer);
        g_object_unref(data);
    }
};

UsbdevfsBed::UsbdevfsBed() : testbed_(umockdev_testbed_new()), handler_(umockdev_ioctl_base_new()) {
    if (!umockdev_in_mock_environment())
        throw std::runtime_error("not in a umockdev bed: run under umockdev-wrapper");
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbdevfsBed::handleIoctl), this);
}

UsbdevfsBed::~UsbdevfsBed() {
    if (!sysPath_.empty())
        unplug();
    g_object_unref(handler_);
    g_object_unref(testbed_);
}

std::filesystem::path UsbdevfsBed::root() const {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::filesystem::path path = root;
    g_free(root);
    return path;
}

std::filesystem::path UsbdevfsBed::deviceNode() const {
    return root() / kDeviceNode;
}

void UsbdevfsBed::plug(std::shared_ptr<usb::UsbDevice> device, std::uint16_t vid,
                       std::uint16_t pid) {
    device_ = std::move(device);
    // The system configures a device when it finds it.
    const usb::SetupPacket configure{usb::request_type::kStandardDeviceOut,
                                     usb::request::setConfiguration,
                                     descriptors::kConfigurationValue, 0, 0};
    device_->control(configure, {});
    kernelDriverBound_.store(true);
    {
        std::lock_guard lock(mutex_);
        vanished_ = false;
    }
    const std::string node = std::string("/") + kDeviceNode;
    // The handler first, so that the node answers as soon as the plug-in is announced.
    if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler_, nullptr))
        throw std::runtime_error("umockdev cannot emulate " + node);
    const auto device18 = descriptors::deviceDescriptor(vid, pid);
    const std::string text =
        std::string("P: ") + kSysPath + "\nN: " + (kDeviceNode + 4) +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\n"
        "E: DEVNUM=002\nE: DEVNAME=" +
        node +
        "\nA: busnum=1\\n\nA: devnum=2\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
        "H: descriptors=" +
        hex(device18) + hex(descriptors::kConfigurationDescriptor) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev cannot add the device: " + message);
    }
    sysPath_ = std::string("/sys") + kSysPath;
}

void UsbdevfsBed::unplug() {
    if (sysPath_.empty())
        return;
    vanish();
    umockdev_testbed_uevent(testbed_, sysPath_.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
    umockdev_testbed_detach_ioctl(testbed_, (std::string("/") + kDeviceNode).c_str(), nullptr);
    sysPath_.clear();
}

void UsbdevfsBed::vanish() {
    {
        std::lock_guard lock(mutex_);
        vanished_ = true;
    }
    vanishedChanged_.notify_all();
}

void UsbdevfsBed::waitUntilVanished() {
    std::unique_lock lock(mutex_);
    vanishedChanged_.wait(lock, [this] { return vanished_; });
}

void UsbdevfsBed::noteGone() {
    vanish();
}

int UsbdevfsBed::handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, UsbdevfsBed* bed) {
    return bed->handle(client) ? TRUE : FALSE;
}

bool UsbdevfsBed::handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    bool gone = false;
    {
        std::lock_guard lock(mutex_);
        gone = vanished_;
    }
    auto answer = [client](int error) {
        umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
        return true;
    };
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        reap(client, argument);
        return true;
    }
    if (gone)
        return answer(ENODEV);
    Resolved held;
    switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            auto* capabilities = resolved<std::uint32_t>(argument, held.holder());
            *capabilities = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            return answer(0);
        }
        case USBDEVFS_GETDRIVER: {
            auto* driver = resolved<usbdevfs_getdriver>(argument, held.holder());
            if (driver->interface != descriptors::kDataInterface || !kernelDriverBound_.load())
                return answer(ENODATA);
            std::strncpy(driver->driver, kKernelDriver, sizeof driver->driver - 1);
            return answer(0);
        }
        case USBDEVFS_IOCTL:
            return answer(usbfsIoctl(argument));
        case USBDEVFS_CLAIMINTERFACE: {
            const auto* number = resolved<unsigned int>(argument, held.holder());
            return answer(
                *number == descriptors::kDataInterface && kernelDriverBound_.load() ? EBUSY : 0);
        }
        case USBDEVFS_RELEASEINTERFACE:
            return answer(0);
        case USBDEVFS_SETCONFIGURATION: {
            const auto* value = resolved<unsigned int>(argument, held.holder());
            const usb::SetupPacket setup{usb::request_type::kStandardDeviceOut,
                                         usb::request::setConfiguration,
                                         static_cast<std::uint16_t>(*value), 0, 0};
            return answer(errnoOf(device_->control(setup, {}).status));
        }
        case USBDEVFS_CLEAR_HALT: {
            const auto* endpoint = resolved<unsigned int>(argument, held.holder());
            const usb::SetupPacket setup{usb::request_type::kStandardEndpointOut,
                                         usb::request::clearFeature, usb::kEndpointHaltFeature,
                                         static_cast<std::uint16_t>(*endpoint), 0};
            const auto result = device_->control(setup, {});
            device_->resetEndpoint(static_cast<std::uint8_t>(*endpoint));
            return answer(errnoOf(result.status));
        }
        case USBDEVFS_RESETEP: {
            const auto* endpoint = resolved<unsigned int>(argument, held.holder());
            device_->resetEndpoint(static_cast<std::uint8_t>(*endpoint));
            return answer(0);
        }
        case USBDEVFS_RESET: {
            // The system configures a reset device again as it was.
            device_->portReset();
            const usb::SetupPacket setup{usb::request_type::kStandardDeviceOut,
                                         usb::request::setConfiguration,
                                         descriptors::kConfigurationValue, 0, 0};
            return answer(errnoOf(device_->control(setup, {}).status));
        }
        case USBDEVFS_SUBMITURB:
            submit(client, argument);
            return true;
        case USBDEVFS_DISCARDURB:
            discard(client, argument);
            return true;
        default:
            return answer(ENOTTY);
    }
}

int UsbdevfsBed::usbfsIoctl(UMockdevIoctlData* argument) {
    Resolved held;
    const auto* command = resolved<usbdevfs_ioctl>(argument, held.holder());
    if (command->ifno != descriptors::kDataInterface)
        return ENODATA;
    if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        if (!kernelDriverBound_.exchange(false))
            return ENODATA;
        ++takeovers_;
        return 0;
    }
    if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        kernelDriverBound_.store(true);
        return 0;
    }
    return ENOTTY;
}

void UsbdevfsBed::submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr);
    if (data == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    const auto& header = *reinterpret_cast<usbdevfs_urb*>(data->data);
    UMockdevIoctlData* buffer = nullptr;
    if (header.buffer_length > 0)
        buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                             static_cast<gsize>(header.buffer_length), nullptr);
    std::unique_ptr<Urb> urb(new Urb{data, buffer});
    if (const int error = failWith_.load(); error != 0) {
        umockdev_ioctl_client_complete(client, 0, 0);
        finish(*urb, error);
        done_.push_back(std::move(urb));
        return;
    }
    if (urb->urb().type == USBDEVFS_URB_TYPE_CONTROL) {
        if (urb->length() < kSetupBytes || urb->bytes() == nullptr) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
        const std::uint8_t* raw = urb->bytes();
        const usb::SetupPacket setup{raw[0], raw[1],
                                     static_cast<std::uint16_t>(raw[2] | raw[3] << 8),
                                     static_cast<std::uint16_t>(raw[4] | raw[5] << 8),
                                     static_cast<std::uint16_t>(raw[6] | raw[7] << 8)};
        const std::size_t room = std::min<std::size_t>(setup.wLength, urb->length() - kSetupBytes);
        const auto result =
            device_->control(setup, std::span<std::uint8_t>(urb->bytes() + kSetupBytes, room));
        urb->done = std::min(result.transferred, room);
        umockdev_ioctl_client_complete(client, 0, 0);
        finish(*urb, result.status == usb::UsbStatus::nak ? EPIPE : errnoOf(result.status));
        if (result.status == usb::UsbStatus::detached)
            noteGone();
        done_.push_back(std::move(urb));
        return;
    }
    if (urb->urb().type != USBDEVFS_URB_TYPE_BULK) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    waiting_[urb->urb().endpoint].push_back(std::move(urb));
    umockdev_ioctl_client_complete(client, 0, 0);
    serve();
}

void UsbdevfsBed::finish(Urb& urb, int error) {
    urb.urb().actual_length = static_cast<int>(urb.done);
    urb.urb().status = -error;
    ++answered_;
}

void UsbdevfsBed::serve() {
    for (auto& [endpoint, queue] : waiting_) {
        while (!queue.empty()) {
            Urb& urb = *queue.front();
            const bool in = (endpoint & usb::request_type::kDirectionIn) != 0;
            const std::size_t remaining = urb.length() - urb.done;
            std::uint8_t* at = urb.bytes() + urb.done;
            const auto result =
                in ? device_->bulkIn(endpoint, std::span<std::uint8_t>(at, remaining))
                   : device_->bulkOut(endpoint, std::span<const std::uint8_t>(at, remaining));
            urb.done += std::min(result.transferred, remaining);
            if (result.status == usb::UsbStatus::nak && urb.done < urb.length() &&
                (urb.done == 0 || !in))
                break;  // the device has nothing or no room yet: the URB waits
            if (result.status == usb::UsbStatus::ok && urb.done < urb.length() && !in)
                continue;
            if (result.status == usb::UsbStatus::detached)
                noteGone();
            finish(urb, errnoOf(result.status));
            done_.push_back(std::move(queue.front()));
            queue.pop_front();
        }
    }
}

void UsbdevfsBed::reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    bool gone = false;
    {
        std::lock_guard lock(mutex_);
        gone = vanished_;
    }
    if (gone) {
        // A pulled device's transfers end with it.
        for (auto& [endpoint, queue] : waiting_)
            while (!queue.empty()) {
                finish(*queue.front(), ENODEV);
                done_.push_back(std::move(queue.front()));
                queue.pop_front();
            }
    } else {
        serve();
    }
    if (done_.empty()) {
        umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
        return;
    }
    std::unique_ptr<Urb> urb = std::move(done_.front());
    done_.pop_front();
    Resolved pointer;
    *pointer.holder() = umockdev_ioctl_data_resolve(argument, 0, sizeof(void*), nullptr);
    umockdev_ioctl_data_set_ptr(*pointer.holder(), 0, urb->data);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbdevfsBed::discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    const auto address = static_cast<gulong>(*reinterpret_cast<std::uintptr_t*>(argument->data));
    for (auto& [endpoint, queue] : waiting_) {
        for (auto it = queue.begin(); it != queue.end(); ++it) {
            if ((*it)->data->client_addr != address)
                continue;
            finish(**it, ENOENT);
            done_.push_back(std::move(*it));
            queue.erase(it);
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace tavro_test
