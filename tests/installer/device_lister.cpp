// Lists the player's device interfaces the way the main program finds the player.
//   device_lister once   prints the number of interfaces and exits 0
//   device_lister watch  prints "ready N" after the first look, then looks again at each
//                        arrival of such a device and prints "listed N" and exits 0 once N > 0
//                        (killed by SIGALRM after 60 s)
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/machine/machine.h"
#include "platform/user/device_notify.h"
#include "platform/user/messages.h"
#include "platform/user/setupapi.h"

namespace {

// The device interface class that the player's driver registers.
constexpr GUID kPlayerInterfaceClass = {
    0xCB519FA1, 0xE908, 0x11D2, {0xAA, 0xDD, 0x00, 0x60, 0x67, 0x34, 0x87, 0xB7}};

int countInterfaces() {
    const HDEVINFO set = SetupDiGetClassDevsA(&kPlayerInterfaceClass, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    while (SetupDiEnumDeviceInterfaces(set, nullptr, &kPlayerInterfaceClass,
                                       static_cast<DWORD>(count), &data))
        ++count;
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    platform::machine::bootOnFirstDeviceUse();
    const std::string mode = argc > 1 ? argv[1] : "once";
    if (mode == "once") {
        std::printf("%d\n", countInterfaces());
        return 0;
    }
    // Registered before the first look, so that no arrival after it goes unnoticed.
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "device_lister";
    RegisterClassA(&windowClass);
    HWND window =
        CreateWindowExA(0, "device_lister", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kPlayerInterfaceClass;
    if (RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) == nullptr)
        return 1;
    alarm(60);
    std::printf("ready %d\n", countInterfaces());
    std::fflush(stdout);
    MSG msg{};
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != WM_DEVICECHANGE || msg.wParam != DBT_DEVICEARRIVAL)
            continue;
        if (const int count = countInterfaces(); count > 0) {
            std::printf("listed %d\n", count);
            return 0;
        }
    }
    return 1;
}
