#include "platform/machine/real_players.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>

#include "platform/kernel/pnp_manager.h"
#include "platform/machine/libusb_device.h"
#include "platform/machine/machine.h"
#include "platform/machine/node_holder.h"

namespace platform::machine {

// One libusb context, alive while the bus or any device opened in it is.
class LibusbContext {
public:
    LibusbContext() {
        if (libusb_init(&context_) != LIBUSB_SUCCESS)
            context_ = nullptr;
    }
    ~LibusbContext() {
        if (context_ != nullptr)
            libusb_exit(context_);
    }
    LibusbContext(const LibusbContext&) = delete;
    LibusbContext& operator=(const LibusbContext&) = delete;

    libusb_context* get() const { return context_; }

private:
    libusb_context* context_ = nullptr;
};

namespace {

// What went wrong on the wire in the last transfer of a real player that failed, for the
// command line's one line; empty when the last transfer that moved data came after it.
struct TransferFault {
    std::mutex mutex;
    std::string account;
    bool in = false;  // on the IN pipe
};

TransferFault& transferFault() {
    // Never destroyed: transfers of players removed while the process exits may still note one.
    static auto* fault = new TransferFault;
    return *fault;
}

void noteTransferFault(bool in, std::string account) {
    auto& fault = transferFault();
    std::lock_guard lock(fault.mutex);
    fault.account = std::move(account);
    fault.in = in;
}

// Data moved on a pipe: a fault noted on it is over.
void notePipeWorks(bool in) {
    auto& fault = transferFault();
    std::lock_guard lock(fault.mutex);
    if (fault.in == in)
        fault.account.clear();
}

}  // namespace

std::string takeRealPlayerTransferFault() {
    auto& fault = transferFault();
    std::lock_guard lock(fault.mutex);
    return std::exchange(fault.account, {});
}

// A device of the bus with the context it was opened in, which it keeps alive.
class ContextDevice final : public usb::UsbDevice {
public:
    ContextDevice(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle)
        : context_(std::move(context)), device_(handle) {}

    usb::UsbResult control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) override {
        return device_.control(setup, data);
    }
    usb::UsbResult bulkIn(std::uint8_t endpoint, std::span<std::uint8_t> buffer) override {
        return noted(device_.bulkIn(endpoint, buffer), true);
    }
    usb::UsbResult bulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data) override {
        return noted(device_.bulkOut(endpoint, data), false);
    }
    void resetEndpoint(std::uint8_t endpoint) override { device_.resetEndpoint(endpoint); }
    void portReset() override { device_.portReset(); }
    bool answersAgain() override { return device_.answersAgain(); }

    void close() { device_.close(); }
    bool gone() const { return device_.gone(); }

private:
    // Keeps the account of a transfer that failed on the wire, until data moves on that pipe
    // again.
    static usb::UsbResult noted(usb::UsbResult result, bool in) {
        switch (result.status) {
            case usb::UsbStatus::stall:
                noteTransferFault(in,
                                  in ? "the player's answer could not be read: its IN pipe stalled"
                                     : "the player's OUT pipe stalled: the data was not taken");
                break;
            case usb::UsbStatus::noResponse:
                noteTransferFault(in,
                                  in ? "the player's answer could not be read: no answer on its "
                                       "IN pipe"
                                     : "the player did not answer on its OUT pipe: the data was "
                                       "not taken");
                break;
            case usb::UsbStatus::ok:
            case usb::UsbStatus::nak:
                if (result.transferred > 0)
                    notePipeWorks(in);
                break;
            case usb::UsbStatus::detached:
                break;
        }
        return result;
    }

    std::shared_ptr<LibusbContext> context_;  // declared first: goes last
    LibusbDevice device_;
};

namespace {

// Without hot-plug events the buses are looked at this often; with them, now and then all the
// same, so that a player whose attachment failed is tried again.
constexpr auto pollInterval = std::chrono::milliseconds(500);
constexpr auto recheckInterval = std::chrono::seconds(2);
// How long the event thread waits in libusb before it looks whether it should stop.
constexpr timeval eventWait{0, 250'000};

std::string hardwareIdOf(std::uint16_t vid, std::uint16_t pid) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "USB\\Vid_%04x&Pid_%04x", vid, pid);
    return text.data();
}

// "bus-port.port...", as Linux names a USB device's place.
std::string busPositionOf(libusb_device* device) {
    std::string position = std::to_string(libusb_get_bus_number(device));
    std::array<std::uint8_t, 8> ports{};
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    for (int i = 0; i < depth; ++i)
        position += (i == 0 ? "-" : ".") + std::to_string(ports[static_cast<std::size_t>(i)]);
    if (depth <= 0)
        position += "-0";
    return position;
}

std::string deviceNodeOf(libusb_device* device) {
    std::array<char, 40> path{};
    std::snprintf(path.data(), path.size(), "/dev/bus/usb/%03u/%03u",
                  static_cast<unsigned>(libusb_get_bus_number(device)),
                  static_cast<unsigned>(libusb_get_device_address(device)));
    return path.data();
}

std::string idsOf(const PlayerListing& player) {
    std::array<char, 16> ids{};
    std::snprintf(ids.data(), ids.size(), "%04x:%04x", player.vid, player.pid);
    return ids.data();
}

std::string permissionNotice(const PlayerListing& player, const std::string& node) {
    return "The player at USB " + player.busPosition + " (" + idsOf(player) +
           ") cannot be opened: no permission on " + node +
           ".\nInstall the udev rule \"70-tavro-player.rules\": \"cmake --install\" puts it in "
           "lib/udev/rules.d under the prefix; copy it to /etc/udev/rules.d, run \"udevadm "
           "control --reload\" and \"udevadm trigger\" as root, then plug the player in again.";
}

// Who has the player whose interface another program holds.
std::string holderText(const std::string& node) {
    const auto holder = processHoldingNode(node);
    return holder ? "in use by process " + std::to_string(*holder) : "in use by another program";
}

// The serial number of an open device, empty where it has none or it cannot be read.
std::string serialOf(libusb_device_handle* handle, std::uint8_t index) {
    if (index == 0)
        return {};
    std::array<unsigned char, 128> text{};
    const int length = libusb_get_string_descriptor_ascii(handle, index, text.data(),
                                                          static_cast<int>(text.size()));
    if (length <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(text.data()),
                       static_cast<std::size_t>(length));
}

bool pollingAsked() {
    const char* asked = std::getenv("TAVRO_USB_HOTPLUG");
    return asked != nullptr && std::string_view(asked) == "poll";
}

// The names of the real players on the stand-in bus, for the question whether an interface path
// is one of theirs, which must not wait for a scan.
struct AttachedNames {
    std::mutex mutex;
    std::set<std::string> names;
};

AttachedNames& attachedNames() {
    // Never destroyed: players are still removed while the process exits.
    static auto* names = new AttachedNames;
    return *names;
}

void noteAttached(const std::string& name, bool attached) {
    auto& a = attachedNames();
    std::lock_guard lock(a.mutex);
    if (attached)
        a.names.insert(name);
    else
        a.names.erase(name);
}

int LIBUSB_CALL onHotplug(libusb_context*, libusb_device*, libusb_hotplug_event, void* bus) {
    static_cast<RealPlayerBus*>(bus)->rescan();
    return 0;  // stay registered
}

}  // namespace

RealPlayerBus::RealPlayerBus(Wanted wanted, std::string chosen, Notice notice)
    : wanted_(std::move(wanted)),
      chosen_(std::move(chosen)),
      notice_(std::move(notice)),
      context_(std::make_shared<LibusbContext>()) {
    if (context_->get() == nullptr)
        return;
    const bool hotplug =
        libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0 && !pollingAsked() &&
        libusb_hotplug_register_callback(
            context_->get(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
            LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, onHotplug, this, &callback_) == LIBUSB_SUCCESS;
    watch_ = hotplug ? PlugWatch::hotplugEvents : PlugWatch::polling;
    scan();
    if (hotplug)
        events_ = std::thread([this] { handleEvents(); });
    worker_ = std::thread([this] { work(); });
}

RealPlayerBus::~RealPlayerBus() {
    {
        std::lock_guard lock(wakeMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (watch_ == PlugWatch::hotplugEvents)
        libusb_hotplug_deregister_callback(context_->get(), callback_);
    if (events_.joinable())
        events_.join();
    if (worker_.joinable())
        worker_.join();
    std::lock_guard lock(scanMutex_);
    for (auto& [name, found] : listed_) {
        if (!found.listing.openable)
            continue;
        noteAttached(name, false);
        if (!NT_SUCCESS(kernel::removeUsbDevice(name)))
            kernel::unplugUsbDevice(name);
        // The interface goes back now, also while a handle still holds the bus device.
        found.attached->close();
    }
    listed_.clear();
}

void RealPlayerBus::DeviceUnref::operator()(libusb_device* device) const {
    libusb_unref_device(device);
}

bool RealPlayerBus::isRealPlayerInterface(const std::string& interfacePath) {
    // The path carries the device's instance id, "USB#Vid_vvvv&Pid_pppp#name#{class}".
    std::string path = interfacePath;
    std::ranges::transform(path, path.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto& a = attachedNames();
    std::lock_guard lock(a.mutex);
    return std::ranges::any_of(a.names, [&](const std::string& name) {
        return path.find("#" + name + "#") != std::string::npos;
    });
}

void RealPlayerBus::rescan() {
    {
        std::lock_guard lock(wakeMutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

std::vector<PlayerListing> RealPlayerBus::players() {
    std::lock_guard lock(scanMutex_);
    std::vector<PlayerListing> players;
    for (const auto& [name, found] : listed_)
        players.push_back(found.listing);
    return players;
}

void RealPlayerBus::handleEvents() {
    for (;;) {
        {
            std::lock_guard lock(wakeMutex_);
            if (stopping_)
                return;
        }
        timeval wait = eventWait;
        libusb_handle_events_timeout_completed(context_->get(), &wait, nullptr);
    }
}

void RealPlayerBus::work() {
    std::unique_lock lock(wakeMutex_);
    while (!stopping_) {
        wake_.wait_for(lock,
                       watch_ == PlugWatch::hotplugEvents
                           ? std::chrono::milliseconds(recheckInterval)
                           : pollInterval,
                       [this] { return woken_ || stopping_; });
        if (stopping_)
            return;
        woken_ = false;
        lock.unlock();
        scan();
        lock.lock();
    }
}

RealPlayerBus::Found RealPlayerBus::attach(libusb_device* device, PlayerListing player) {
    Found found{std::move(player),
                std::unique_ptr<libusb_device, DeviceUnref>(libusb_ref_device(device)), nullptr};
    PlayerListing& listing = found.listing;
    const std::string& name = listing.name;
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(device, &handle);
    if (opened == LIBUSB_ERROR_ACCESS) {
        listing.note = "no permission on " + deviceNodeOf(device);
        if (!noticed_[name])
            notice_(permissionNotice(listing, deviceNodeOf(device)));
        noticed_[name] = true;
        return found;
    }
    if (opened != LIBUSB_SUCCESS) {
        listing.note = libusb_strerror(opened);
        return found;
    }
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS)
        listing.identity.serial = serialOf(handle, descriptor.iSerialNumber);
    if (const int claimed = LibusbDevice::claim(handle); claimed != LIBUSB_SUCCESS) {
        listing.note = claimed == LIBUSB_ERROR_BUSY ? holderText(deviceNodeOf(device))
                                                    : libusb_strerror(claimed);
        libusb_close(handle);
        if (claimed == LIBUSB_ERROR_BUSY && !noticed_[name])
            notice_("The player at USB " + listing.busPosition + " (" + idsOf(listing) + ") is " +
                    listing.note + ".");
        noticed_[name] = true;
        return found;
    }
    found.attached = std::make_shared<ContextDevice>(context_, handle);
    // Known as real before its arrival is announced.
    noteAttached(name, true);
    listing.openable =
        NT_SUCCESS(kernel::plugInUsbDevice(name, found.attached)) || kernel::isAttached(name);
    if (!listing.openable) {
        noteAttached(name, false);
        listing.note = "its driver did not start";
        found.attached->close();
        found.attached.reset();
    }
    return found;
}

void RealPlayerBus::detach(Found& found) {
    if (!found.listing.openable)
        return;
    noteAttached(found.listing.name, false);
    kernel::unplugUsbDevice(found.listing.name);
    found.attached->close();
    found.listing.openable = false;
    found.listing.note = "pulled out";
}

void RealPlayerBus::scan() {
    if (context_->get() == nullptr)
        return;
    std::lock_guard lock(scanMutex_);
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_->get(), &list);
    std::set<std::string> present;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS ||
            !wanted_(hardwareIdOf(descriptor.idVendor, descriptor.idProduct)))
            continue;
        RealPlayerIdentity identity{
            descriptor.idVendor, descriptor.idProduct, {}, busPositionOf(device)};
        const std::string name = identity.name();
        if (!chosen_.empty() && name != chosen_)
            continue;
        present.insert(name);
        if (auto known = listed_.find(name); known != listed_.end()) {
            Found& found = known->second;
            if (found.device.get() == device) {
                if (found.listing.openable && !found.attached->gone())
                    continue;  // served as before
                if (found.listing.openable || found.attached != nullptr) {
                    // It answered that it is gone before libusb let it go: no use opening it
                    // again.
                    detach(found);
                    continue;
                }
            } else {
                // Pulled out and plugged in again since the last look: a device of its own.
                detach(found);
            }
        }
        PlayerListing player{name,         PlayerKind::real, identity.portPath,
                             identity.vid, identity.pid,     false,
                             {},           identity};
        listed_.insert_or_assign(name, attach(device, std::move(player)));
    }
    for (auto it = listed_.begin(); it != listed_.end();) {
        if (present.count(it->first) != 0) {
            ++it;
            continue;
        }
        detach(it->second);
        noticed_.erase(it->first);
        it = listed_.erase(it);
    }
    if (count >= 0)
        libusb_free_device_list(list, 1);
}

}  // namespace platform::machine
