// The installation: puts the driver's INF into the Windows directory's inf folder under the name
// the configuration gives it, and, when a player with the configured hardware id is present,
// has the system bind the INF's driver to it at once.
#pragma once

#include "platform/user/win32_types.h"

namespace drovane {

// Runs every step; each failure is silent and skips only what depends on it. The owner window
// is handed to the driver update.
void runInstallation(HWND owner);

}  // namespace drovane
