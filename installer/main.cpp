// Drovane: installs the driver's INF and binds it to an attached player. It shows nothing,
// reports nothing and always ends with the exit code 1. It takes no arguments: --help prints
// its usage (exit 0), anything else is a usage error (exit 2).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <CLI/CLI.hpp>

#include "installer/installation.h"
#include "installer/resources.h"
#include "platform/machine/machine.h"
#include "platform/user/messages.h"

namespace {

constexpr int kExitCode = 1;
constexpr int kUsageError = 2;

constexpr const char* kUsage = "usage: Drovane\n";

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

int main(int argc, char** argv) {
    CLI::App app(
        "Installs the player's driver from the INF beside Drovane (SetupMP3.ini in the Windows "
        "directory names the INF and the player) and ends with the exit status 1.",
        "Drovane");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "Drovane: %s\n%s", error.what(), kUsage);
        return kUsageError;
    }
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
