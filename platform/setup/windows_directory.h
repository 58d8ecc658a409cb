// The Windows directory and the executable's path, as the platform's 8-bit functions tell them.
#pragma once

#include "platform/setup/system_root.h"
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
