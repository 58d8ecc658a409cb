// The real players on this computer's USB buses, found with libusb-1.0 and attached to the
// stand-in bus beside the emulated ones: at start and when plugged in (libusb's hot-plug events,
// or a periodic look where the platform has none), and pulled when unplugged. Only devices whose
// vendor and product ids an installed INF names are taken; one that cannot be opened is listed
// with the reason and reported once through the notice sink. TAVRO_USB_HOTPLUG=poll makes the
// bus look periodically even where libusb has hot-plug events.
//
// A player is named by its port (RealPlayerIdentity::name) and tracked as the libusb device it
// was found as: a player pulled and plugged in again between two looks is another device, so the
// old one is taken off the bus as pulled and the new one attached under the same name. A player
// whose device answered that it is gone is taken off the bus and its handle closed at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/players.h"

struct libusb_device;

namespace platform::machine {

class LibusbContext;
class ContextDevice;

class RealPlayerBus {
public:
    // Whether an installed INF names the hardware id "USB\Vid_vvvv&Pid_pppp".
    using Wanted = std::function<bool(const std::string& hardwareId)>;
    using Notice = std::function<void(const std::string& text)>;

    // Looks once at the buses before it returns; nothing is found where libusb cannot start.
    // chosen, when not empty, is the only name attached.
    RealPlayerBus(Wanted wanted, std::string chosen, Notice notice);
    ~RealPlayerBus();
    RealPlayerBus(const RealPlayerBus&) = delete;
    RealPlayerBus& operator=(const RealPlayerBus&) = delete;

    // Looks at the buses now.
    void rescan();
    std::vector<PlayerListing> players();
    PlugWatch plugWatch() const { return watch_; }

    // Whether a device interface path (\\?\...) is that of a real player on the stand-in bus,
    // attached by any bus of this process. Takes none of the buses' locks.
    static bool isRealPlayerInterface(const std::string& interfacePath);

private:
    struct DeviceUnref {
        void operator()(libusb_device* device) const;
    };
    // A player found on the buses: the libusb device it was found as (a device plugged in again
    // is another one) and, while this process has it on the stand-in bus, the open device.
    struct Found {
        PlayerListing listing;
        std::unique_ptr<libusb_device, DeviceUnref> device;
        std::shared_ptr<ContextDevice> attached;
    };

    void scan();
    // Opens and attaches a player found on the buses, or notes why it cannot be.
    Found attach(libusb_device* device, PlayerListing listing);
    // Takes a player off the stand-in bus as pulled out and closes its device.
    void detach(Found& found);
    void work();
    void handleEvents();

    Wanted wanted_;
    std::string chosen_;
    Notice notice_;
    std::shared_ptr<LibusbContext> context_;
    PlugWatch watch_ = PlugWatch::off;

    std::mutex scanMutex_;  // the records below and the attachments
    std::map<std::string, Found> listed_;
    std::map<std::string, bool> noticed_;  // the players already reported not openable

    // Hot-plug callbacks run wherever libusb handles events (also inside a transfer of a scan),
    // so they touch only this.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool stopping_ = false;

    int callback_ = 0;
    std::thread events_;
    std::thread worker_;
};

}  // namespace platform::machine
