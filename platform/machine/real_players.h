// The real players on this computer's USB buses, found with libusb-1.0 and attached to the
// stand-in bus beside the emulated ones: at start and when plugged in (libusb's hot-plug events,
// or a periodic look where the platform has none), and pulled when unplugged. Only devices whose
// vendor and product ids an installed INF names are taken; one that cannot be opened is listed
// with the reason and reported once through the notice sink. TAVRO_USB_HOTPLUG=poll makes the
// bus look periodically even where libusb has hot-plug events.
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

namespace platform::machine {

class LibusbContext;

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
    void scan();
    void work();
    void handleEvents();

    Wanted wanted_;
    std::string chosen_;
    Notice notice_;
    std::shared_ptr<LibusbContext> context_;
    PlugWatch watch_ = PlugWatch::off;

    std::mutex scanMutex_;  // the records below and the attachments
    std::map<std::string, PlayerListing> listed_;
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
