// Lists the player's device interfaces the way the main program finds the player.
//   device_lister once   prints the number of interfaces and exits 0
//   device_lister watch  prints "ready N" after the first look, then looks again every 100 ms
//                        and prints "listed N" and exits 0 once N > 0 (exit 1 after 60 s)
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "driver/public/velloc_interface.h"
#include "platform/machine/machine.h"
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
