/*
 * Keeps a table of window registrations keyed by invented handles. With the first registration it
 * also adds one kernel device-event listener, which calls deliver. deliver picks the windows whose
 * interface class is among the event's classes and posts WM_DEVICECHANGE to each. Every access to
 * the table goes through one mutex.
 */
#include "platform/user/device_notify.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/kernel/device_events.h"
#include "platform/user/messages.h"

namespace {

struct Registration {
    HWND window;
    GUID interfaceClass;
};

struct Registrations {
    std::mutex mutex;
    std::map<HDEVNOTIFY, Registration> windows;
    // Handles come from this counter, advanced by 4 before each use, so the first is 0x3004 and
    // the next 0x3008.
    std::uintptr_t next = 0x3000;
    // Zero means no listener has been added yet.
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
            // removeComplete, and any value not listed, fall through to DBT_DEVICEREMOVECOMPLETE.
            break;
    }
    return DBT_DEVICEREMOVECOMPLETE;
}

void deliver(const platform::kernel::DeviceEvent& event) {
    std::vector<HWND> windows;
    {
        auto& r = registrations();
        std::lock_guard lock(r.mutex);
        // One message goes out per matching registration, so a window registered twice for the
        // class gets it twice.
        for (const auto& [handle, registration] : r.windows)
            if (std::find(event.interfaceClasses.begin(), event.interfaceClasses.end(),
                          registration.interfaceClass) != event.interfaceClasses.end())
                windows.push_back(registration.window);
    }
    // Messages are posted only after the lock is released.
    for (HWND window : windows)
        PostMessageA(window, WM_DEVICECHANGE, eventOf(event.kind), 0);
}

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID notificationFilter, DWORD flags) {
    auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(notificationFilter);
    auto* window = static_cast<HWND>(recipient);
    // Windows are told of the devices of one interface class, the one their filter names.
    if (filter == nullptr || filter->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        filter->dbcc_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) ||
        flags != DEVICE_NOTIFY_WINDOW_HANDLE || !IsWindow(window)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto& r = registrations();
    std::lock_guard lock(r.mutex);
    // The listener is added once, under the lock, on the first successful registration.
    if (r.listener == 0)
        r.listener = platform::kernel::addDeviceEventListener(deliver);
    r.next += 4;
    const auto handle = reinterpret_cast<HDEVNOTIFY>(r.next);
    r.windows.emplace(handle, Registration{window, filter->dbcc_classguid});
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
