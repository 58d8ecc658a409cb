#include "app/device/player_choice.h"

#include <algorithm>
#include <mutex>

#include "app/device/device_link.h"
#include "platform/user/messages.h"

namespace device {
namespace {

constexpr const char* kWatchWindowClass = "TavroDeviceChangeWatch";

struct Choice {
    std::mutex mutex;
    RealPlayerTest isReal;
    std::string inUse;  // the path discovery settled on last
};

Choice& choice() {
    static Choice instance;
    return instance;
}

RealPlayerTest realPlayerTest() {
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    return c.isReal;
}

std::string playerInUse() {
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    return c.inUse;
}

// Discovery looks for a player afresh: a real one first.
void forgetPlayerInUse() {
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    c.inUse.clear();
}

void registerWatchWindowClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = kWatchWindowClass;
        RegisterClassA(&windowClass);
    });
}

}  // namespace

void setRealPlayerTest(RealPlayerTest test) {
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    c.isReal = std::move(test);
}

std::vector<std::string> discoveryOrder(const std::vector<std::string>& enumerated) {
    // The test may ask the machine, which must not wait for this lock: it runs without it.
    const RealPlayerTest isReal = realPlayerTest();
    const std::string inUse = playerInUse();
    std::vector<std::string> ordered;
    ordered.reserve(enumerated.size());
    if (std::ranges::find(enumerated, inUse) != enumerated.end())
        ordered.push_back(inUse);
    for (const bool real : {true, false})
        for (const auto& path : enumerated)
            if (path != inUse && (isReal && isReal(path)) == real)
                ordered.push_back(path);
    return ordered;
}

void notePlayerInUse(const std::string& path) {
    auto& c = choice();
    std::lock_guard lock(c.mutex);
    c.inUse = path;
}

bool followDeviceChange(const TransferContext& context, WPARAM event) {
    if (context.jobRunning != 0 ||
        (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE))
        return false;
    const std::vector<std::string> present = presentInterfacePaths(velloc::interfaceClassGuid);
    const RealPlayerTest isReal = realPlayerTest();
    const std::string inUse = playerInUse();
    const bool inUseIsPresent = std::ranges::find(present, inUse) != present.end();
    if (!inUseIsPresent) {
        // The player in use went away, or none was found before: whatever is left is listed, and
        // the same player plugged in again counts as new.
        forgetPlayerInUse();
        return !present.empty();
    }
    if (event != DBT_DEVICEARRIVAL || !isReal || isReal(inUse) ||
        std::ranges::none_of(present, isReal))
        return false;
    forgetPlayerInUse();
    return true;
}

DeviceChangeWatch::DeviceChangeWatch() {
    registerWatchWindowClass();
    window_ = CreateWindowExA(0, kWatchWindowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                              nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = velloc::interfaceClassGuid;
    if (window_ != nullptr)
        notification_ = RegisterDeviceNotificationA(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

DeviceChangeWatch::~DeviceChangeWatch() {
    if (notification_ != nullptr)
        UnregisterDeviceNotification(notification_);
    if (window_ != nullptr)
        DestroyWindow(window_);
}

bool DeviceChangeWatch::pumpMessages(const TransferContext& context) {
    bool listAgain = false;
    MSG message{};
    while (window_ != nullptr && PeekMessageA(&message, window_, 0, 0, PM_REMOVE))
        if (message.message == WM_DEVICECHANGE && followDeviceChange(context, message.wParam))
            listAgain = true;
    return listAgain;
}

}  // namespace device
