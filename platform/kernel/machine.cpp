/*
 * Keeps the set of players plugged in as USB devices in step with the player folders under a
 * system root. start scans once and then runs a watcher thread that rescans every 250 ms under one
 * mutex. rescan can be called from outside to scan at once. A scan unplugs players that vanished
 * or moved to another folder, and plugs in new ones whose hold this process can take. stop ends
 * the watcher and removes every player. The free functions at the end reach a single Machine
 * created on first use.
 */
#include "platform/kernel/machine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/verifier.h"
#include "player/machine.h"

namespace platform::kernel {
namespace {

constexpr auto watchInterval = std::chrono::milliseconds(250);

// The players this machine has plugged in, by name, with the folder each came from and this
// process's hold on it.
class Machine {
public:
    ~Machine() { stop(); }

    void start(const std::filesystem::path& root) {
        // Stopping first joins any earlier watcher, so a second start never leaves two threads
        // scanning.
        stop();
        std::unique_lock lock(mutex_);
        root_ = root;
        setInfDirectory(root / "windows" / "inf");
        scan(lock);
        running_ = true;
        watcher_ = std::thread([this] { watch(); });
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            // A stop when not running, including from the destructor, does nothing.
            if (!running_)
                return;
            running_ = false;
        }
        wake_.notify_all();
        // The join happens outside the lock because the watcher needs the mutex to see running_
        // false and exit.
        watcher_.join();
        std::lock_guard lock(mutex_);
        for (const auto& [name, plugged] : plugged_)
            if (!NT_SUCCESS(removeUsbDevice(name)))
                unplugUsbDevice(name);
        plugged_.clear();
    }

    void rescan() {
        std::unique_lock lock(mutex_);
        if (running_)
            scan(lock);
    }

    bool running() {
        std::lock_guard lock(mutex_);
        return running_;
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (running_) {
            // The wait releases the mutex, so rescan and stop can run meanwhile. A notify from
            // stop ends the wait early.
            wake_.wait_for(lock, watchInterval);
            if (running_)
                scan(lock);
        }
    }

    // The lock argument only shows that the caller holds mutex_.
    void scan(std::unique_lock<std::mutex>&) {
        std::map<std::string, std::filesystem::path> present;
        for (const auto& player : player::attachedPlayers(root_))
            present[player.name] = player.folder;
        for (auto it = plugged_.begin(); it != plugged_.end();) {
            // A player found in a different folder than before counts as gone. It is unplugged
            // here and plugged in again from its new folder later in this same scan.
            if (present.count(it->first) == 0 || present[it->first] != it->second.folder) {
                unplugUsbDevice(it->first);
                it = plugged_.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [name, folder] : present) {
            if (plugged_.count(name) != 0)
                continue;
            // A player that another process has plugged in is not here.
            auto hold = player::PlayerHold::take(folder);
            if (!hold)
                continue;
            std::shared_ptr<player::UsbDevice> device;
            try {
                device = player::openPlayer(folder);
            } catch (const std::exception&) {
                continue;  // not complete yet: the next round looks again
            }
            // A player already attached under this name is also recorded, so it is not tried
            // again. When neither case holds, hold is released at the end of this iteration, so
            // another process may take it.
            if ((device != nullptr && NT_SUCCESS(plugInUsbDevice(name, device))) ||
                isAttached(name))
                plugged_.emplace(name, Plugged{folder, std::move(*hold)});
        }
    }

    struct Plugged {
        std::filesystem::path folder;
        player::PlayerHold hold;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::filesystem::path root_;
    std::map<std::string, Plugged> plugged_;
    bool running_ = false;
    std::thread watcher_;
};

Machine& machine() {
    // The kernel's own tables are set up first, so they outlive the machine at exit.
    verifierViolations();
    attachedDeviceNames();
    // Destroyed at exit before the tables set up above. Its destructor stops the watcher and
    // removes the players.
    static Machine instance;
    return instance;
}

}  // namespace

void bootMachine() {
    static std::once_flag booted;
    // Boots once per process. A machine already started through bootMachineFrom keeps its own
    // root.
    std::call_once(booted, [] {
        if (!machine().running())
            machine().start(player::defaultSystemRoot());
    });
}

void bootMachineFrom(const std::filesystem::path& systemRoot) {
    machine().start(systemRoot);
}

void rescanMachine() {
    machine().rescan();
}

void shutDownMachine() {
    machine().stop();
}

bool attachUsbDevice(const std::string& name, std::shared_ptr<player::UsbDevice> device) {
    return NT_SUCCESS(plugInUsbDevice(name, std::move(device)));
}

}  // namespace platform::kernel
