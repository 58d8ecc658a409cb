// Installing an INF's driver on the present devices with a hardware id.
#pragma once

#include <filesystem>

#include "platform/user/win32_types.h"

inline constexpr DWORD INSTALLFLAG_FORCE = 0x00000001;
inline constexpr DWORD INSTALLFLAG_READONLY = 0x00000002;
inline constexpr DWORD INSTALLFLAG_NONINTERACTIVE = 0x00000004;

inline constexpr DWORD ERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;

extern "C" {
// Installs the INF (as SetupCopyOEMInfA does) and gives every present device of this machine
// that carries the hardware id (compared without regard to case) the driver that the INF names
// for it, starting it at once. Processes that were already running pick the installed INF up
// at their next look at the Windows directory's inf folder and bind it to their devices that
// have no driver. Fails with ERROR_FILE_NOT_FOUND for a missing INF, ERROR_NO_SUCH_DEVINST when
// no present device carries the id, and ERROR_NO_MORE_ITEMS when the INF names no driver for it
// or, without INSTALLFLAG_FORCE, when every such device already has that driver. Every update
// tried leaves a line with the hardware id, the INF and the error (0: done) in the setup log.
BOOL UpdateDriverForPlugAndPlayDevicesA(HWND owner, LPCSTR hardwareId, LPCSTR fullInfPath,
                                        DWORD installFlags, BOOL* rebootRequired);
}

namespace platform::setup {

// The machine's setup log: setupapi.log in the Windows directory.
std::filesystem::path setupLogPath();

}  // namespace platform::setup
