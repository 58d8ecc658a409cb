/*
 * Answers the usbdevfs requests that umockdev passes from the bed's processes with calls on an
 * emulated usb::UsbDevice. plug() configures the device, attaches the handler to a fresh node and
 * adds its sysfs record, and unplug() takes them away again. handle() runs each request on
 * umockdev's worker thread: claims and kernel-driver takeovers change claimant_ and
 * kernelDriverBound_, control URBs run at once, and bulk URBs queue per endpoint in waiting_ until
 * serve() completes them. Finished URBs go to their descriptor's done queue, from which reap()
 * returns them one at a time. Injected faults and vanished_ live under mutex_, and changed_ wakes
 * the test thread that waits on them.
 */
#include "tests/support/usbdevfs_bed.h"

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <stdexcept>

#include "usb/player_descriptors.h"
#include "usb/requests.h"

namespace tavro_test {
namespace {

namespace descriptors = usb::player_descriptors;

// The device's sysfs path inside the bed; plug() prefixes "/sys" to it for sysPath_.
constexpr const char* kSysPath = "/devices/usb1/1-2";
// The name GETDRIVER reports while the kernel driver is bound, and the name DISCONNECT_CLAIM's
// driver field is matched against.
constexpr const char* kKernelDriver = "player-storage";
// The name GETDRIVER gives for an interface that a program holds through usbfs.
constexpr const char* kUsbfsDriver = "usbfs";
// A control URB's buffer starts with the 8-byte setup packet, and its data stage follows.
constexpr std::size_t kSetupBytes = 8;
// Written over every byte of a garbled read.
constexpr std::uint8_t kGarbage = 0xA5;

// Maps a device status to the positive errno that a request or URB ends with. A NAK maps to 0
// because, on a bulk pipe, it only delays the transfer; the control path turns a NAK into EPIPE
// itself.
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
    // Reached only for a value outside the enumeration.
    return EPROTO;
}

// Two lowercase digits per byte, high nibble first: {0x12, 0xAB} gives "12ab".
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// Resolves the argument as one Value at offset 0 and leaves the resolved data in *holder, so the
// caller can release it. Returns null when the resolution fails.
template <typename Value>
Value* resolved(UMockdevIoctlData* argument, UMockdevIoctlData** holder) {
    *holder = umockdev_ioctl_data_resolve(argument, 0, sizeof(Value), nullptr);
    return *holder != nullptr ? reinterpret_cast<Value*>((*holder)->data) : nullptr;
}

// The data of a resolved argument, released at the end of the request.
class Resolved {
public:
    // Drops the reference that the resolution took, so every early return of a request still
    // releases it.
    ~Resolved() {
        if (data_ != nullptr)
            g_object_unref(data_);
    }
    // Filled by resolved(), or set directly as reap() does.
    UMockdevIoctlData** holder() { return &data_; }

private:
    UMockdevIoctlData* data_ = nullptr;
};

}  // namespace

// One submitted URB: the program's usbdevfs_urb and its buffer, resolved into this process,
// together with the progress made so far.
struct UsbdevfsBed::Urb {
    UMockdevIoctlClient* client;
    UMockdevIoctlData* data;    // the client's usbdevfs_urb, resolved
    UMockdevIoctlData* buffer;  // its buffer, resolved (null without one)
    // Bytes moved so far, excluding a control URB's setup packet; finish() stores it as
    // actual_length.
    std::size_t done = 0;
    bool garble = false;  // the bytes read in arrive garbled

    usbdevfs_urb& urb() const { return *reinterpret_cast<usbdevfs_urb*>(data->data); }
    std::uint8_t* bytes() const { return buffer != nullptr ? buffer->data : nullptr; }
    // The length the program gave; the buffer was resolved with exactly this size.
    std::size_t length() const { return static_cast<std::size_t>(urb().buffer_length); }

    // Releases both resolved pieces. data is never null, because submit() returns before it builds
    // a Urb without it.
    ~Urb() {
        if (buffer != nullptr)
            g_object_unref(buffer);
        g_object_unref(data);
    }
};

// Both umockdev signals reach the static trampolines with this bed as their last argument, so the
// bed must stay at its address while the handler is attached.
UsbdevfsBed::UsbdevfsBed() : testbed_(umockdev_testbed_new()), handler_(umockdev_ioctl_base_new()) {
    if (!umockdev_in_mock_environment())
        throw std::runtime_error("not in a umockdev bed: run under umockdev-wrapper");
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbdevfsBed::handleIoctl), this);
    g_signal_connect(handler_, "client-vanished", G_CALLBACK(&UsbdevfsBed::clientVanished), this);
}

UsbdevfsBed::~UsbdevfsBed() {
    // Unplugs first, so the node's handler is detached before the handler object loses its last
    // reference.
    if (!sysPath_.empty())
        unplug();
    g_object_unref(handler_);
    g_object_unref(testbed_);
}

std::filesystem::path UsbdevfsBed::root() const {
    // The testbed returns a string that the caller must free; it is copied into the path and then
    // freed.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::filesystem::path path = root;
    g_free(root);
    return path;
}

std::string UsbdevfsBed::nodePath() const {
    // The address is plugging_ + 1 in three digits, so after the first plug-in (plugging_ 1) the
    // node is /dev/bus/usb/001/002. The mutex guards plugging_, which plug() changes.
    std::lock_guard lock(mutex_);
    std::array<char, 32> path{};
    std::snprintf(path.data(), path.size(), "/dev/bus/usb/001/%03u", plugging_ + 1);
    return path.data();
}

std::filesystem::path UsbdevfsBed::deviceNode() const {
    // The leading slash is dropped because joining an absolute path would replace root() rather
    // than append to it.
    return root() / nodePath().substr(1);
}

void UsbdevfsBed::plug(std::shared_ptr<usb::UsbDevice> device, std::uint16_t vid,
                       std::uint16_t pid) {
    device_ = std::move(device);
    // The system configures a device when it finds it.
    const usb::SetupPacket configure{usb::request_type::kStandardDeviceOut,
                                     usb::request::setConfiguration,
                                     descriptors::kConfigurationValue, 0, 0};
    // The device is configured before any program can see the node, as a host would do on
    // enumeration.
    device_->control(configure, {});
    // Every plug-in starts with the kernel driver bound, which also wakes any
    // waitForKernelDriver(true).
    setKernelDriverBound(true);
    unsigned address = 0;
    {
        std::lock_guard lock(mutex_);
        // A new device starts alive and without the faults injected for the one before it.
        vanished_ = false;
        injected_.clear();
        // plugging_ is increased first, so the first plug-in takes plugging_ 0 to 1 and address 2,
        // matching what nodePath() formats next.
        address = ++plugging_ + 1;
    }
    const std::string node = nodePath();
    // The handler first, so that the node answers as soon as the plug-in is announced.
    if (!umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler_, nullptr))
        throw std::runtime_error("umockdev cannot emulate " + node);
    const auto device18 = descriptors::deviceDescriptor(vid, pid);
    const std::string number = std::to_string(address);
    // A umockdev record: P is the sysfs path, N the node name without "/dev/" (substr(5)), E the
    // properties, with DEVNUM as the node's last three digits, A the attributes, and H the raw
    // descriptors in hex, the device descriptor followed by the configuration descriptor.
    const std::string text =
        std::string("P: ") + kSysPath + "\nN: " + node.substr(5) +
        "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nE: BUSNUM=001\n"
        "E: DEVNUM=" +
        node.substr(node.size() - 3) + "\nE: DEVNAME=" + node +
        "\nA: busnum=1\\n\nA: devnum=" + number +
        "\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
        "H: descriptors=" +
        hex(device18) + hex(descriptors::kConfigurationDescriptor) + "\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("umockdev cannot add the device: " + message);
    }
    // Set only once the device has been added, so unplug() and the destructor skip a plug-in that
    // threw.
    sysPath_ = std::string("/sys") + kSysPath;
}

void UsbdevfsBed::unplug() {
    if (sysPath_.empty())
        return;
    // Marked vanished first, so requests that arrive while the node is removed answer ENODEV.
    vanish();
    umockdev_testbed_uevent(testbed_, sysPath_.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, sysPath_.c_str());
    // The descriptors open on the node keep their connection and answer ENODEV; no new one
    // can be opened.
    umockdev_testbed_detach_ioctl(testbed_, nodePath().c_str(), nullptr);
    // An empty sysPath_ marks the bed as unplugged; a second unplug() returns at once.
    sysPath_.clear();
}

void UsbdevfsBed::vanish() {
    {
        std::lock_guard lock(mutex_);
        vanished_ = true;
    }
    // The notify comes after the lock is released, and it wakes waitUntilVanished().
    changed_.notify_all();
}

void UsbdevfsBed::waitUntilVanished() {
    std::unique_lock lock(mutex_);
    // Returns at once when vanished_ is already set.
    changed_.wait(lock, [this] { return vanished_; });
}

void UsbdevfsBed::setKernelDriverBound(bool bound) {
    {
        std::lock_guard lock(mutex_);
        // The store is made under mutex_ even though the flag is atomic, so a waiter cannot test
        // the old value and then miss this notify before it sleeps.
        kernelDriverBound_.store(bound);
    }
    changed_.notify_all();
}

void UsbdevfsBed::waitForKernelDriver(bool bound) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return kernelDriverBound_.load() == bound; });
}

void UsbdevfsBed::injectOnce(Fault fault, std::uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    // One fault per endpoint: a second injection before the next request replaces the first.
    injected_[endpoint] = fault;
}

bool UsbdevfsBed::faultPending() const {
    std::lock_guard lock(mutex_);
    return !injected_.empty();
}

std::optional<UsbdevfsBed::Fault> UsbdevfsBed::takeFault(std::uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    const auto found = injected_.find(endpoint);
    if (found == injected_.end())
        return std::nullopt;
    const Fault fault = found->second;
    // The fault is erased as it is taken, so it meets one request only.
    injected_.erase(found);
    return fault;
}

void UsbdevfsBed::haltOnDevice(std::uint8_t endpoint) {
    // A standard SET_FEATURE(ENDPOINT_HALT) sent to the device itself, so the device stalls the
    // endpoint until a CLEAR_HALT reaches it.
    const usb::SetupPacket halt{usb::request_type::kStandardEndpointOut, usb::request::setFeature,
                                usb::kEndpointHaltFeature, endpoint, 0};
    device_->control(halt, {});
}

void UsbdevfsBed::noteGone() {
    // A device that answered detached is treated exactly like a call to vanish().
    vanish();
}

bool UsbdevfsBed::alive(UMockdevIoctlClient* client) {
    // The node is read before the lock is taken, because nodePath() locks the same non-recursive
    // mutex itself.
    const std::string node = nodePath();
    std::lock_guard lock(mutex_);
    // A descriptor opened on an earlier node compares unequal, so it stays dead after a re-plug.
    return !vanished_ && node == umockdev_ioctl_client_get_devnode(client);
}

int UsbdevfsBed::handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, UsbdevfsBed* bed) {
    // Every path of handle() returns true, so umockdev leaves each request of the node to this
    // bed.
    return bed->handle(client) ? TRUE : FALSE;
}

void UsbdevfsBed::clientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                 UsbdevfsBed* bed) {
    // A closed descriptor gives its interface up (the kernel driver stays unbound) and its
    // transfers end unseen.
    if (bed->claimant_ == client)
        bed->claimant_ = nullptr;
    // The closed descriptor's waiting URBs are dropped without finish(); destroying each Urb
    // releases its resolved data.
    for (auto& [endpoint, queue] : bed->waiting_)
        std::erase_if(queue, [client](const auto& urb) { return urb->client == client; });
    std::erase_if(bed->unanswered_, [client](const auto& urb) { return urb->client == client; });
    // Its finished, unreaped URBs go together with its entry.
    bed->clients_.erase(client);
}

// A second claim by the holder succeeds. A refusal counts in claimsRefused_ only when another
// descriptor holds the interface, not when the kernel driver alone blocks it.
int UsbdevfsBed::claim(UMockdevIoctlClient* client) {
    if (claimant_ == client)
        return 0;
    if (claimant_ != nullptr || kernelDriverBound_.load()) {
        if (claimant_ != nullptr)
            ++claimsRefused_;
        return EBUSY;
    }
    claimant_ = client;
    return 0;
}

int UsbdevfsBed::disconnectAndClaim(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    Resolved held;
    const auto* request = resolved<usbdevfs_disconnect_claim>(argument, held.holder());
    // Requests for other interfaces succeed without changing anything.
    if (request->interface != descriptors::kDataInterface)
        return 0;
    if (claimant_ != nullptr && claimant_ != client) {
        ++claimsRefused_;
        return EBUSY;
    }
    if (kernelDriverBound_.load()) {
        const bool named =
            std::strncmp(request->driver, kKernelDriver, sizeof request->driver) == 0;
        // With IF_DRIVER the driver is disconnected only when its name matches, and with
        // EXCEPT_DRIVER only when it does not. For example, IF_DRIVER naming "other" leaves the
        // driver bound and answers EBUSY.
        if (((request->flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) != 0 && !named) ||
            ((request->flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) != 0 && named))
            return EBUSY;
        // Only an actual unbinding counts as a takeover; when no kernel driver is bound, the
        // interface is claimed directly.
        setKernelDriverBound(false);
        ++takeovers_;
    }
    claimant_ = client;
    return 0;
}

bool UsbdevfsBed::handle(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
    auto answer = [client](int error) {
        // A failure completes with result -1 and the errno, a success with 0 and 0.
        umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
        return true;
    };
    // A claim goes with the device it was made on.
    if (claimant_ != nullptr && !alive(claimant_))
        claimant_ = nullptr;
    if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) {
        // Reaping runs before the alive check, because a dead descriptor must still collect its
        // URBs, which end with ENODEV.
        reap(client, argument);
        return true;
    }
    if (!alive(client))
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
            if (driver->interface != descriptors::kDataInterface)
                return answer(ENODATA);
            // Reports "usbfs" while a program holds the interface and the kernel driver's name
            // while that is bound; ENODATA means no driver at all.
            const char* name = claimant_ != nullptr        ? kUsbfsDriver
                               : kernelDriverBound_.load() ? kKernelDriver
                                                           : nullptr;
            if (name == nullptr)
                return answer(ENODATA);
            std::strncpy(driver->driver, name, sizeof driver->driver - 1);
            return answer(0);
        }
        case USBDEVFS_IOCTL:
            return answer(usbfsIoctl(client, argument));
        case USBDEVFS_CLAIMINTERFACE: {
            const auto* number = resolved<unsigned int>(argument, held.holder());
            // Claims on other interfaces succeed without effect.
            return answer(*number == descriptors::kDataInterface ? claim(client) : 0);
        }
        case USBDEVFS_DISCONNECT_CLAIM:
            return answer(disconnectAndClaim(client, argument));
        case USBDEVFS_RELEASEINTERFACE: {
            const auto* number = resolved<unsigned int>(argument, held.holder());
            if (*number != descriptors::kDataInterface)
                return answer(0);
            // Only the holder may release the interface.
            if (claimant_ != client)
                return answer(EINVAL);
            claimant_ = nullptr;
            return answer(0);
        }
        case USBDEVFS_SETCONFIGURATION: {
            // Refused while another descriptor holds the interface.
            if (claimant_ != nullptr && claimant_ != client)
                return answer(EBUSY);
            const auto* value = resolved<unsigned int>(argument, held.holder());
            const usb::SetupPacket setup{usb::request_type::kStandardDeviceOut,
                                         usb::request::setConfiguration,
                                         static_cast<std::uint16_t>(*value), 0, 0};
            // The device's answer decides the result; a NAK maps to success here.
            return answer(errnoOf(device_->control(setup, {}).status));
        }
        case USBDEVFS_CLEAR_HALT: {
            const auto* endpoint = resolved<unsigned int>(argument, held.holder());
            const usb::SetupPacket setup{usb::request_type::kStandardEndpointOut,
                                         usb::request::clearFeature, usb::kEndpointHaltFeature,
                                         static_cast<std::uint16_t>(*endpoint), 0};
            // The halt is cleared on the device, and its endpoint state is reset as well.
            const auto result = device_->control(setup, {});
            device_->resetEndpoint(static_cast<std::uint8_t>(*endpoint));
            // Counted on every call, whatever the device answered.
            ++haltsCleared_;
            return answer(errnoOf(result.status));
        }
        case USBDEVFS_RESETEP: {
            const auto* endpoint = resolved<unsigned int>(argument, held.holder());
            device_->resetEndpoint(static_cast<std::uint8_t>(*endpoint));
            return answer(0);
        }
        case USBDEVFS_RESET: {
            // The system configures a reset device again as it was.
            ++portResets_;
            device_->portReset();
            const usb::SetupPacket setup{usb::request_type::kStandardDeviceOut,
                                         usb::request::setConfiguration,
                                         descriptors::kConfigurationValue, 0, 0};
            // After the port reset, the device is configured with kConfigurationValue again, and
            // that answer is the result.
            return answer(errnoOf(device_->control(setup, {}).status));
        }
        case USBDEVFS_SUBMITURB:
            // submit(), and discard() below, complete the request themselves.
            submit(client, argument);
            return true;
        case USBDEVFS_DISCARDURB:
            discard(client, argument);
            return true;
        default:
            // Unknown requests fail as a device node without that ioctl would.
            return answer(ENOTTY);
    }
}

int UsbdevfsBed::usbfsIoctl(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    Resolved held;
    const auto* command = resolved<usbdevfs_ioctl>(argument, held.holder());
    if (command->ifno != descriptors::kDataInterface)
        return ENODATA;
    // A DISCONNECT only unbinds the kernel driver. It gets ENODATA when another program holds the
    // interface or when no driver is bound.
    if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
        // A program's claim is not a kernel driver that could step aside.
        if (claimant_ != nullptr && claimant_ != client)
            return ENODATA;
        if (!kernelDriverBound_.load())
            return ENODATA;
        setKernelDriverBound(false);
        ++takeovers_;
        return 0;
    }
    if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
        // The kernel driver binds only to an interface no program holds.
        if (claimant_ == nullptr)
            setKernelDriverBound(true);
        // CONNECT succeeds even when a claim keeps the driver unbound.
        return 0;
    }
    return ENOTTY;
}

void UsbdevfsBed::submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    // The header is resolved on its own, and the Urb below takes over this reference.
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(argument, 0, sizeof(usbdevfs_urb), nullptr);
    if (data == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    const auto& header = *reinterpret_cast<usbdevfs_urb*>(data->data);
    UMockdevIoctlData* buffer = nullptr;
    // The buffer is reached through the header's buffer pointer with buffer_length bytes; a zero
    // length leaves it null.
    if (header.buffer_length > 0)
        buffer = umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer),
                                             static_cast<gsize>(header.buffer_length), nullptr);
    // From here on, the Urb owns both references, so every early return releases them.
    std::unique_ptr<Urb> urb(new Urb{client, data, buffer});
    const bool control = urb->urb().type == USBDEVFS_URB_TYPE_CONTROL;
    if (!control && urb->urb().type != USBDEVFS_URB_TYPE_BULK) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // A control URB needs at least its 8-byte setup packet.
    if (control && (urb->length() < kSetupBytes || urb->bytes() == nullptr)) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    // A transfer on the data interface's endpoints claims it, as the kernel does for a program
    // that did not.
    if (!control) {
        if (const int refused = claim(client); refused != 0) {
            umockdev_ioctl_client_complete(client, -1, refused);
            return;
        }
    }
    // The submission itself succeeds here; every later outcome reaches the program only as the
    // URB's status when it is reaped.
    umockdev_ioctl_client_complete(client, 0, 0);
    const std::uint8_t endpoint = control ? 0 : urb->urb().endpoint;
    // failTransfers() wins over injected faults, which stay pending for a later request.
    if (const int error = failWith_.load(); error != 0)
        return finish(std::move(urb), error);
    // Control URBs look for faults on endpoint 0; bulk URBs look on their own endpoint address.
    if (const auto fault = takeFault(endpoint)) {
        switch (*fault) {
            case Fault::transactionError:
                return finish(std::move(urb), EPROTO);
            case Fault::stall:
                // A stall on the control pipe ends the URB at once; on a bulk endpoint the device
                // is halted, and its own answer then ends the URB.
                if (control)
                    return finish(std::move(urb), EPIPE);
                haltOnDevice(endpoint);
                break;
            case Fault::silence:
                // A silenced URB ends only when it is discarded, when its descriptor closes, or
                // when a reap finds the descriptor dead.
                unanswered_.push_back(std::move(urb));
                return;
            case Fault::garbage:
                urb->garble = true;
                break;
        }
    }
    if (control) {
        const std::uint8_t* raw = urb->bytes();
        // The setup fields are little-endian: bytes 6 and 7 of 0x12 and 0x00 give a wLength of 18.
        const usb::SetupPacket setup{raw[0], raw[1],
                                     static_cast<std::uint16_t>(raw[2] | raw[3] << 8),
                                     static_cast<std::uint16_t>(raw[4] | raw[5] << 8),
                                     static_cast<std::uint16_t>(raw[6] | raw[7] << 8)};
        // The data stage is bounded by wLength and by the buffer left after the setup: a wLength
        // of 255 with a 72-byte buffer gives 64.
        const std::size_t room = std::min<std::size_t>(setup.wLength, urb->length() - kSetupBytes);
        const auto result =
            device_->control(setup, std::span<std::uint8_t>(urb->bytes() + kSetupBytes, room));
        // done counts data bytes only, so actual_length never includes the setup packet.
        urb->done = std::min(result.transferred, room);
        // Only an IN request's data is garbled; the status is left untouched.
        if (urb->garble && (setup.bmRequestType & usb::request_type::kDirectionIn) != 0)
            std::fill_n(urb->bytes() + kSetupBytes, urb->done, kGarbage);
        if (result.status == usb::UsbStatus::detached)
            noteGone();
        // A control request that meets a NAK is not retried and ends with EPIPE.
        return finish(std::move(urb),
                      result.status == usb::UsbStatus::nak ? EPIPE : errnoOf(result.status));
    }
    waiting_[endpoint].push_back(std::move(urb));
    // serve() may complete the URB at once when the device is ready.
    serve();
}

void UsbdevfsBed::finish(std::unique_ptr<Urb> urb, int error) {
    urb->urb().actual_length = static_cast<int>(urb->done);
    // usbdevfs reports a negative errno; 0 is success.
    urb->urb().status = -error;
    // Failed and discarded URBs count as answered too.
    ++answered_;
    // The URB waits in its own descriptor's done queue, which is created on first use.
    clients_[urb->client].done.push_back(std::move(urb));
}

void UsbdevfsBed::serve() {
    for (auto& [endpoint, queue] : waiting_) {
        while (!queue.empty()) {
            Urb& urb = *queue.front();
            // A URB whose descriptor has died ends with ENODEV instead of reaching the device.
            if (!alive(urb.client)) {
                // Left behind by a descriptor of a device pulled since.
                std::unique_ptr<Urb> ended = std::move(queue.front());
                queue.pop_front();
                finish(std::move(ended), ENODEV);
                continue;
            }
            // The direction is the endpoint address's high bit.
            const bool in = (endpoint & usb::request_type::kDirectionIn) != 0;
            const std::size_t remaining = urb.length() - urb.done;
            std::uint8_t* at = urb.bytes() + urb.done;
            const auto result =
                in ? device_->bulkIn(endpoint, std::span<std::uint8_t>(at, remaining))
                   : device_->bulkOut(endpoint, std::span<const std::uint8_t>(at, remaining));
            // Clamped, so a device that reports more than it was given cannot move done past the
            // buffer.
            const std::size_t moved = std::min(result.transferred, remaining);
            if (in && urb.garble)
                std::fill_n(at, moved, kGarbage);
            urb.done += moved;
            // On a NAK the URB stays at the front and this endpoint's queue stops until the next
            // serve(): an OUT URB that is not yet complete always waits, and an IN URB waits only
            // while it has nothing. An IN URB of 512 bytes that got 100 before the NAK ends with
            // 100 and status 0.
            if (result.status == usb::UsbStatus::nak && urb.done < urb.length() &&
                (urb.done == 0 || !in))
                break;  // the device has nothing or no room yet: the URB waits
            // An OUT URB the device accepted in part goes on with the rest; an IN URB with short
            // data ends here.
            if (result.status == usb::UsbStatus::ok && urb.done < urb.length() && !in)
                continue;
            if (result.status == usb::UsbStatus::detached)
                noteGone();
            std::unique_ptr<Urb> finished = std::move(queue.front());
            queue.pop_front();
            finish(std::move(finished), errnoOf(result.status));
        }
    }
}

// serve() runs only from submit() and reap(), so each reap of a live descriptor also moves its
// waiting URBs on.
void UsbdevfsBed::reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    const bool live = alive(client);
    if (live) {
        serve();
    } else {
        // A pulled device's transfers end with it.
        for (auto& [endpoint, queue] : waiting_)
            while (!queue.empty() && queue.front()->client == client) {
                std::unique_ptr<Urb> ended = std::move(queue.front());
                queue.pop_front();
                finish(std::move(ended), ENODEV);
            }
        for (auto it = unanswered_.begin(); it != unanswered_.end();) {
            if ((*it)->client != client) {
                ++it;
                continue;
            }
            std::unique_ptr<Urb> ended = std::move(*it);
            it = unanswered_.erase(it);
            finish(std::move(ended), ENODEV);
        }
    }
    auto& done = clients_[client].done;
    if (done.empty()) {
        // Both reap requests answer at once: EAGAIN while the descriptor is live, ENODEV once it
        // is dead.
        umockdev_ioctl_client_complete(client, -1, live ? EAGAIN : ENODEV);
        return;
    }
    // The oldest finished URB is returned first.
    std::unique_ptr<Urb> urb = std::move(done.front());
    done.pop_front();
    Resolved pointer;
    *pointer.holder() = umockdev_ioctl_data_resolve(argument, 0, sizeof(void*), nullptr);
    // The program's pointer is set to its own usbdevfs_urb, which the program then reads as
    // reaped. The Urb and its references go when this function returns.
    umockdev_ioctl_data_set_ptr(*pointer.holder(), 0, urb->data);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbdevfsBed::discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument) {
    // The argument holds the URB's address in the program, and it is compared with each resolved
    // header's client_addr.
    const auto address = static_cast<gulong>(*reinterpret_cast<std::uintptr_t*>(argument->data));
    const auto isIt = [&](const std::unique_ptr<Urb>& urb) {
        return urb->client == client && urb->data->client_addr == address;
    };
    const auto takeBack = [&](std::deque<std::unique_ptr<Urb>>& queue) {
        const auto found = std::ranges::find_if(queue, isIt);
        if (found == queue.end())
            return false;
        std::unique_ptr<Urb> taken = std::move(*found);
        queue.erase(found);
        // A URB that is taken back ends with ENOENT and must still be reaped, while the discard
        // itself succeeds.
        finish(std::move(taken), ENOENT);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    };
    for (auto& [endpoint, queue] : waiting_)
        if (takeBack(queue))
            return;
    // A URB that is not queued or silenced, because it is already finished or unknown, makes the
    // discard fail with EINVAL.
    if (!takeBack(unanswered_))
        umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace tavro_test
