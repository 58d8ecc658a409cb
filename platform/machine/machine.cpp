#include "platform/machine/machine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "platform/kernel/machine_boot.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/verifier.h"
#include "platform/machine/player_folders.h"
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
        scan(lock);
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
            wake_.wait_for(lock, watchInterval);
            if (running_)
                scan(lock);
        }
    }

    // The names, sizes and times of the installed INFs: a change means INFs were installed or
    // removed (by the installer of any process), after which devices without a driver are
    // offered the drivers the INFs name now, as a driver update does on a PC.
    std::string infSignature() const {
        std::vector<std::string> entries;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(setup::infDirectory(root_), error)) {
            const auto extension = entry.path().extension().string();
            if (!common::equalsNoCase(extension, ".inf") &&
                !common::equalsNoCase(extension, ".pnf"))
                continue;
            const auto size = entry.file_size(error);
            const auto time = entry.last_write_time(error).time_since_epoch().count();
            entries.push_back(entry.path().filename().string() + ":" + std::to_string(size) + ":" +
                              std::to_string(time));
        }
        std::ranges::sort(entries);
        std::string signature;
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
            auto hold = PlayerHold::take(folder);
            if (!hold)
                continue;
            std::shared_ptr<usb::UsbDevice> device;
            try {
                device = openPlayer(folder);
            } catch (const std::exception&) {
                continue;  // not complete yet: the next round looks again
            }
            if ((device != nullptr && NT_SUCCESS(plugInUsbDevice(name, device))) ||
                isAttached(name))
                plugged_.emplace(name, Plugged{folder, std::move(*hold)});
        }
    }

    struct Plugged {
        std::filesystem::path folder;
        PlayerHold hold;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::filesystem::path root_;
    std::map<std::string, Plugged> plugged_;
    std::string infSignature_;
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

bool attachUsbDevice(const std::string& name, std::shared_ptr<usb::UsbDevice> device) {
    return NT_SUCCESS(kernel::plugInUsbDevice(name, std::move(device)));
}

}  // namespace platform::machine
