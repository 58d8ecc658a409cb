#include "platform/machine/machine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/kernel/machine_boot.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/verifier.h"
#include "platform/machine/file_stamp.h"
#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "platform/machine/real_players.h"
#include "platform/setup/inf_file.h"
#include "platform/setup/system_root.h"

namespace platform::machine {
namespace {

using namespace platform::kernel;

constexpr auto watchInterval = std::chrono::milliseconds(250);

// The players this machine has plugged in, by name, with the folder each came from and this
// process's hold on it.
class Machine {
public:
    ~Machine() { stop(); }

    void start(const std::filesystem::path& root) {
        stop();
        std::unique_lock lock(mutex_);
        root_ = root;
        setServiceResolver([infs = setup::infDirectory(root)](const std::string& id) {
            return setup::serviceForHardwareId(infs, id);
        });
        infSignature_ = infSignature();
        // Real players first: a program takes the first player it finds.
        realBus_ = std::make_unique<RealPlayerBus>(
            [infs = setup::infDirectory(root)](const std::string& id) {
                return setup::serviceForHardwareId(infs, id).has_value();
            },
            chosen_, notice_);
        scan(lock);
        if (!chosen_.empty() && plugged_.count(chosen_) == 0 &&
            std::ranges::none_of(realBus_->players(),
                                 [&](const PlayerListing& p) { return p.name == chosen_; }))
            notice_("No player named \"" + chosen_ + "\" is attached.");
        running_ = true;
        watcher_ = std::thread([this] { watch(); });
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (!running_)
                return;
            running_ = false;
        }
        wake_.notify_all();
        watcher_.join();
        std::unique_ptr<RealPlayerBus> realBus;
        {
            std::lock_guard lock(mutex_);
            realBus = std::move(realBus_);
        }
        realBus.reset();  // its threads end, its players are removed
        std::lock_guard lock(mutex_);
        for (const auto& [name, plugged] : plugged_)
            if (!NT_SUCCESS(removeUsbDevice(name)))
                unplugUsbDevice(name);
        plugged_.clear();
        for (const auto& name : attachedDevices_)
            if (!NT_SUCCESS(removeUsbDevice(name)))
                unplugUsbDevice(name);
        attachedDevices_.clear();
    }

    // A device that no player folder stands for, removed with the machine (with its driver or
    // without, when the driver did not start).
    bool attach(const std::string& name, std::shared_ptr<usb::UsbDevice> device) {
        std::lock_guard lock(mutex_);
        const bool started = NT_SUCCESS(plugInUsbDevice(name, std::move(device)));
        if (started || isAttached(name))
            attachedDevices_.push_back(name);
        return started;
    }

    void rescan() {
        std::unique_lock lock(mutex_);
        if (!running_)
            return;
        realBus_->rescan();
        scan(lock);
    }

    bool running() {
        std::lock_guard lock(mutex_);
        return running_;
    }

    void choose(std::string name) {
        std::lock_guard lock(mutex_);
        chosen_ = std::move(name);
    }

    void setNoticeSink(std::function<void(const std::string&)> sink) {
        std::lock_guard lock(mutex_);
        notice_ = std::move(sink);
    }

    std::vector<PlayerListing> players() {
        std::lock_guard lock(mutex_);
        std::vector<PlayerListing> players;
        if (realBus_)
            players = realBus_->players();
        for (const auto& player : attachedPlayers(root_)) {
            if (!chosen_.empty() && player.name != chosen_)
                continue;
            PlayerListing listing{player.name,
                                  PlayerKind::emulated,
                                  player.folder.string(),
                                  player.identity.vid,
                                  player.identity.pid,
                                  false,
                                  {},
                                  {}};
            listing.openable = plugged_.count(player.name) != 0;
            if (!listing.openable) {
                const auto holder = playerHolder(player.folder);
                listing.note =
                    holder ? "in use by process " + std::to_string(*holder) : "not plugged in yet";
            }
            players.push_back(std::move(listing));
        }
        return players;
    }

    PlugWatch realPlayerWatch() {
        std::lock_guard lock(mutex_);
        return realBus_ ? realBus_->plugWatch() : PlugWatch::off;
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (running_) {
            wake_.wait_for(lock, watchInterval);
            if (running_)
                scan(lock);
        }
    }

    // The names and stamps of the installed INFs: a change means INFs were installed or removed
    // (by the installer of any process), after which devices without a driver are offered the
    // drivers the INFs name now, as a driver update does on a PC. An INF written in the tick of
    // the clock it is looked at in could change again unseen: the signature is then left empty,
    // so that the next look counts as a change.
    std::string infSignature() const {
        const auto lookedAt = stampClockNow();
        std::vector<std::string> entries;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(setup::infDirectory(root_), error)) {
            const auto extension = entry.path().extension().string();
            if (!common::equalsNoCase(extension, ".inf") &&
                !common::equalsNoCase(extension, ".pnf"))
                continue;
            const auto stamp = stampOf(entry.path());
            if (!isSettled(stamp, lookedAt))
                return {};
            if (!stamp)
                continue;  // removed meanwhile
            entries.push_back(entry.path().filename().string() + ":" + std::to_string(stamp->size) +
                              ":" + std::to_string(stamp->inode) + ":" +
                              std::to_string(stamp->modified.count()));
        }
        std::ranges::sort(entries);
        std::string signature = "INFs\n";
        for (const auto& entry : entries)
            signature += entry + "\n";
        return signature;
    }

    void scan(std::unique_lock<std::mutex>&) {
        if (auto signature = infSignature(); signature != infSignature_) {
            infSignature_ = std::move(signature);
            bindDriverlessDevices();
        }
        std::map<std::string, std::filesystem::path> present;
        for (const auto& player : attachedPlayers(root_))
            present[player.name] = player.folder;
        for (auto it = plugged_.begin(); it != plugged_.end();) {
            if (present.count(it->first) == 0 || present[it->first] != it->second.folder ||
                it->second.device->isDetached()) {
                unplugUsbDevice(it->first);
                it = plugged_.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [name, folder] : present) {
            if (plugged_.count(name) != 0 || (!chosen_.empty() && name != chosen_))
                continue;
            // A player that another process has plugged in is not here.
            auto hold = PlayerHold::take(folder);
            if (!hold)
                continue;
            std::shared_ptr<player::EmulatedPlayer> device;
            try {
                device = openEmulatedPlayer(folder);
            } catch (const std::exception&) {
                continue;  // not complete yet: the next round looks again
            }
            if (NT_SUCCESS(plugInUsbDevice(name, device)) || isAttached(name))
                plugged_.emplace(name, Plugged{folder, std::move(*hold), std::move(device)});
        }
    }

    struct Plugged {
        std::filesystem::path folder;
        PlayerHold hold;
        // An instance that has seen its removal stays removed: a player unplugged and plugged
        // back in between two looks is plugged in again as a new instance.
        std::shared_ptr<player::EmulatedPlayer> device;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::filesystem::path root_;
    std::map<std::string, Plugged> plugged_;
    std::vector<std::string> attachedDevices_;
    std::string infSignature_;
    std::string chosen_;
    std::function<void(const std::string&)> notice_ = [](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
    };
    std::unique_ptr<RealPlayerBus> realBus_;
    bool running_ = false;
    std::thread watcher_;
};

Machine& machine() {
    // The kernel's own tables are set up first, so they outlive the machine at exit.
    verifierViolations();
    attachedDeviceNames();
    static Machine instance;
    return instance;
}

}  // namespace

void bootMachine() {
    static std::once_flag booted;
    std::call_once(booted, [] {
        if (!machine().running())
            machine().start(setup::systemRoot());
    });
}

void bootOnFirstDeviceUse() {
    kernel::setMachineBooter(&bootMachine);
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

void choosePlayer(const std::string& name) {
    machine().choose(name);
}

void setPlayerNoticeSink(std::function<void(const std::string&)> sink) {
    machine().setNoticeSink(std::move(sink));
}

std::vector<PlayerListing> listPlayers() {
    return machine().players();
}

PlugWatch realPlayerWatch() {
    return machine().realPlayerWatch();
}

bool isRealPlayerInterface(const std::string& interfacePath) {
    return RealPlayerBus::isRealPlayerInterface(interfacePath);
}

bool attachUsbDevice(const std::string& name, std::shared_ptr<usb::UsbDevice> device) {
    return machine().attach(name, std::move(device));
}

}  // namespace platform::machine
