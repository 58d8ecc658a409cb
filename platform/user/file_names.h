// Files by name: deleting, renaming and asking for attributes with the platform's 8-bit
// functions. A Windows file name with backslashes (or slashes) names the host file with slashes.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/user/win32_types.h"

inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

extern "C" {
// Fails with ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when its folder is missing) and with
// ERROR_ACCESS_DENIED for a folder.
BOOL DeleteFileA(LPCSTR fileName);
// Renames a file or folder; fails with ERROR_ALREADY_EXISTS when the new name is taken.
BOOL MoveFileA(LPCSTR existingFileName, LPCSTR newFileName);
// FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_ARCHIVE; INVALID_FILE_ATTRIBUTES when absent.
DWORD GetFileAttributesA(LPCSTR fileName);
}

namespace platform::user {

std::filesystem::path hostPath(std::string_view windowsName);

}  // namespace platform::user
