// The simulated machine's system root and its Windows directory.
#pragma once

#include <filesystem>

#include "platform/user/win32_types.h"

inline constexpr DWORD MAX_PATH = 260;

extern "C" {
// The Windows directory without a trailing separator. Returns its length when it fits with its
// terminating null, otherwise the size the buffer needs (null included) and leaves the buffer
// untouched.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
// The full path of the executable (a null module) or of a loaded module. A path that does not
// fit is cut to size - 1 characters with its null, returns size and sets
// ERROR_INSUFFICIENT_BUFFER; 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
}

namespace platform::setup {

// $TAVRO_SYSTEM_ROOT, else $XDG_DATA_HOME/tavro/system, else $HOME/.local/share/tavro/system.
std::filesystem::path systemRoot();
// windows/ under the system root.
std::filesystem::path windowsDirectory(const std::filesystem::path& root = systemRoot());
// The installed INFs: inf/ in the Windows directory.
std::filesystem::path infDirectory(const std::filesystem::path& root = systemRoot());

}  // namespace platform::setup
