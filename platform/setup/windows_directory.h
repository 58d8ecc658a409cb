// The Windows directory, as the platform's 8-bit function tells it.
#pragma once

#include "platform/setup/system_root.h"
#include "platform/user/win32_types.h"

extern "C" {
// The Windows directory without a trailing separator. Returns its length when it fits with its
// terminating null, otherwise the size the buffer needs (null included) and leaves the buffer
// untouched.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
}
