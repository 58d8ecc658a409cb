// Lists the player's device interfaces the way the main program finds the player.
//   device_lister once   prints the number of interfaces and exits 0
//   device_lister watch  prints "ready N" after the first look, then looks again every 100 ms
//                        and prints "listed N" and exits 0 once N > 0 (exit 1 after 60 s)
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/machine/machine.h"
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
    std::printf("ready %d\n", countInterfaces());
    std::fflush(stdout);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (const int count = countInterfaces(); count > 0) {
            std::printf("listed %d\n", count);
            return 0;
        }
    }
    return 1;
}
