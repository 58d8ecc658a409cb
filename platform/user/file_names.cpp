#include "platform/user/file_names.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "platform/user/messages.h"

namespace platform::user {
namespace {

DWORD win32ErrorOfErrno(int error, const std::filesystem::path& path) {
    switch (error) {
        case ENOENT: {
            std::error_code ignored;
            return std::filesystem::is_directory(
                       path.parent_path().empty() ? "." : path.parent_path(), ignored)
                       ? ERROR_FILE_NOT_FOUND
                       : ERROR_PATH_NOT_FOUND;
        }
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
        case ENOTEMPTY:
            return ERROR_ALREADY_EXISTS;
        default:
            return ERROR_ACCESS_DENIED;
    }
}

}  // namespace

std::filesystem::path hostPath(std::string_view windowsName) {
    std::string name(windowsName);
    std::ranges::replace(name, '\\', '/');
    return name;
}

}  // namespace platform::user

using platform::user::hostPath;

BOOL DeleteFileA(LPCSTR fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto path = hostPath(fileName);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (::unlink(path.c_str()) != 0) {
        SetLastError(platform::user::win32ErrorOfErrno(errno, path));
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileA(LPCSTR existingFileName, LPCSTR newFileName) {
    if (existingFileName == nullptr || newFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto from = hostPath(existingFileName);
    const auto to = hostPath(newFileName);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        std::error_code ignored;
        SetLastError(std::filesystem::exists(from, ignored)
                         ? platform::user::win32ErrorOfErrno(error, to)
                         : platform::user::win32ErrorOfErrno(ENOENT, from));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    const auto path = hostPath(fileName);
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status)) {
        SetLastError(platform::user::win32ErrorOfErrno(ENOENT, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    return std::filesystem::is_directory(status) ? FILE_ATTRIBUTE_DIRECTORY
                                                 : FILE_ATTRIBUTE_ARCHIVE;
}
