#include "platform/user/device_notify.h"

#include <map>
#include <mutex>

#include "platform/kernel/device_events.h"
#include "platform/user/messages.h"

namespace {

struct Registrations {
    std::mutex mutex;
    std::map<HDEVNOTIFY, HWND> windows;
    std::uintptr_t next = 0x3000;
    int listener = 0;
};

Registrations& registrations() {
    static Registrations instance;
    return instance;
}

WPARAM eventOf(platform::kernel::DeviceEventKind kind) {
    switch (kind) {
        case platform::kernel::DeviceEventKind::arrival:
            return DBT_DEVICEARRIVAL;
        case platform::kernel::DeviceEventKind::removePending:
            return DBT_DEVICEREMOVEPENDING;
        case platform::kernel::DeviceEventKind::removeComplete:
            break;
    }
    return DBT_DEVICEREMOVECOMPLETE;
}

void deliver(const platform::kernel::DeviceEvent& event) {
    std::vector<HWND> windows;
    {
        auto& r = registrations();
        std::lock_guard lock(r.mutex);
        for (const auto& [handle, window] : r.windows)
            windows.push_back(window);
    }
    for (HWND window : windows)
        PostMessageA(window, WM_DEVICECHANGE, eventOf(event.kind), 0);
}

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID notificationFilter, DWORD flags) {
    auto* filter = static_cast<const DEV_BROADCAST_HDR*>(notificationFilter);
    auto* window = static_cast<HWND>(recipient);
    if (filter == nullptr || flags != DEVICE_NOTIFY_WINDOW_HANDLE || !IsWindow(window)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto& r = registrations();
    std::lock_guard lock(r.mutex);
    if (r.listener == 0)
        r.listener = platform::kernel::addDeviceEventListener(deliver);
    r.next += 4;
    const auto handle = reinterpret_cast<HDEVNOTIFY>(r.next);
    r.windows.emplace(handle, window);
    return handle;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
    auto& r = registrations();
    std::lock_guard lock(r.mutex);
    if (r.windows.erase(handle) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
