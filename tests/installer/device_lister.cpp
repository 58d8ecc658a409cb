// Lists the player's device interfaces the way the main program finds the player.
//   device_lister once   prints the number of interfaces and exits 0
//   device_lister watch  prints "ready N" after the first look, then looks again at each
//                        arrival of such a device and prints "listed N" and exits 0 once N > 0
//                        (killed by SIGALRM after 60 s)
#include <unistd.h>

#include <cstdio>
#include <string>

#include "driver/public/velloc_interface.h"
#include "platform/machine/machine.h"
#include "platform/user/device_notify.h"
#include "platform/user/messages.h"
#include "platform/user/setupapi.h"
#include "tests/support/interface_path.h"

namespace {

int countInterfaces() {
    return tavro_test::presentInterfaceCount(velloc::interfaceClassGuid);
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
    filter.dbcc_classguid = velloc::interfaceClassGuid;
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
