// Drovane: installs the driver's INF and binds it to an attached player. It shows nothing,
// reports nothing and always ends with the exit code 1.
#include <cstdlib>
#include <string>

#include "installer/installation.h"
#include "installer/resources.h"
#include "platform/machine/machine.h"
#include "platform/user/messages.h"

namespace {

constexpr int kExitCode = 1;

// The installation runs while the main window is being created and ends the process there, so
// the window is never shown.
LRESULT mainWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        drovane::runInstallation(window);
        std::exit(kExitCode);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int main() {
    platform::machine::bootOnFirstDeviceUse();
    const std::string title(drovane::loadString(drovane::kTitleString));
    const std::string className(drovane::loadString(drovane::kWindowClassString));
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = mainWindowProcedure;
    windowClass.lpszClassName = className.c_str();
    if (RegisterClassA(&windowClass) == 0)
        return kExitCode;
    CreateWindowExA(0, className.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                    nullptr);
    return kExitCode;
}
