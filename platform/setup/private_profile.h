// Reading a private profile (an INI file) the way the platform's 8-bit profile function does.
#pragma once

#include "platform/user/win32_types.h"

extern "C" {
// Copies the value of key in section of the profile file into buffer, or the default (null: "",
// trailing blanks removed) when the file, the section or the key is absent. A string that does
// not fit is cut to size - 1 characters and null-terminated; the result is the number of
// characters copied without the null, so size - 1 tells that the value may have been cut.
// A null section lists the section names, a null key the key names of the section: each name
// null-terminated and the list ended by a second null; a list that does not fit is cut, ended by
// two nulls, and the result is size - 2. A file name without a folder is looked for in the
// Windows directory. A missing file leaves ERROR_FILE_NOT_FOUND as the last error.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                               DWORD size, LPCSTR fileName);
}
