// Device-change notifications: a window that registers gets WM_DEVICECHANGE posted to it with
// DBT_DEVICEARRIVAL, DBT_DEVICEREMOVEPENDING or DBT_DEVICEREMOVECOMPLETE as wParam (lParam 0)
// when a device arrives or goes away that has an interface of the class the registration's filter
// names (a device interface filter, DBT_DEVTYP_DEVICEINTERFACE, is the only kind taken).
#pragma once

#include "platform/kernel/guid.h"
#include "platform/user/win32_types.h"

using HDEVNOTIFY = void*;

inline constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
inline constexpr WPARAM DBT_DEVICEQUERYREMOVE = 0x8001;
inline constexpr WPARAM DBT_DEVICEREMOVEPENDING = 0x8003;
inline constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};

struct DEV_BROADCAST_DEVICEINTERFACE_A {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    char dbcc_name[1];
};

extern "C" {
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID notificationFilter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);
}
