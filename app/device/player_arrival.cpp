#include "app/device/player_arrival.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/device/device_link.h"
#include "app/device/player_notice_window.h"
#include "platform/user/device_notify.h"
#include "platform/user/messages.h"

namespace device {

namespace {

constexpr const char* kWindowClass = "TavroPlayerArrival";
// Posted by the waiting thread to end the watch.
constexpr UINT kStopWatching = WM_USER + 1;

bool playerInterfacePresent() {
    DeviceLink link;
    std::array<char, DeviceLink::kPathCapacity> path{};
    return link.findDevicePath(velloc::interfaceClassGuid, path);
}

// A notice window on a thread of its own, so that the arrival is seen while the caller waits.
class ArrivalWatch {
public:
    ArrivalWatch() : thread_([this] { watch(); }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ready_; });
    }

    ~ArrivalWatch() {
        {
            std::lock_guard lock(mutex_);
            if (window_ != nullptr)
                PostMessageA(window_, kStopWatching, 0, 0);
        }
        thread_.join();
    }

    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // False when the watch could not be set up.
    bool watching() {
        std::lock_guard lock(mutex_);
        return window_ != nullptr;
    }

    bool waitForArrival(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return arrived_; });
    }

private:
    void watch() {
        const PlayerNoticeWindow notices(kWindowClass);
        const HWND window = notices.notified() ? notices.window() : nullptr;
        {
            std::lock_guard lock(mutex_);
            window_ = window;
            ready_ = true;
        }
        changed_.notify_all();
        MSG message{};
        while (window != nullptr && GetMessageA(&message, window, 0, 0) > 0 &&
               message.message != kStopWatching) {
            if (message.message == WM_DEVICECHANGE && message.wParam == DBT_DEVICEARRIVAL) {
                std::lock_guard lock(mutex_);
                arrived_ = true;
                changed_.notify_all();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool arrived_ = false;
    HWND window_ = nullptr;
    std::thread thread_;
};

}  // namespace

bool waitForPlayer(std::chrono::milliseconds limit) {
    // The watch begins before the look, so an arrival between the two is not missed.
    ArrivalWatch watch;
    if (playerInterfacePresent())
        return true;
    if (!watch.watching())
        return false;
    return watch.waitForArrival(limit) && playerInterfacePresent();
}

}  // namespace device
