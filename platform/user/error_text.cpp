/*
 * Answers FormatMessageA from a fixed table of system texts looked up by code, and frees the
 * blocks it allocates with LocalFree. Only FORMAT_MESSAGE_FROM_SYSTEM requests for codes in the
 * table succeed; source, language and insert arguments are ignored.
 */
#include "platform/user/error_text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/user/devices.h"
#include "platform/user/messages.h"

namespace {

struct ErrorText {
    DWORD code;
    std::string_view text;
};

constexpr std::array kErrorTexts{
    ErrorText{ERROR_SUCCESS, "The operation completed successfully."},
    ErrorText{ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    ErrorText{ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    ErrorText{ERROR_ACCESS_DENIED, "Access is denied."},
    ErrorText{ERROR_INVALID_HANDLE, "The handle is invalid."},
    ErrorText{ERROR_INVALID_DATA, "The data is invalid."},
    ErrorText{ERROR_SHARING_VIOLATION,
              "The process cannot access the file because it is being used by another process."},
    ErrorText{ERROR_FILE_EXISTS, "The file exists."},
    ErrorText{ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    ErrorText{ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    ErrorText{ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    ErrorText{ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    ErrorText{ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    ErrorText{ERROR_NO_MORE_ITEMS, "No more data is available."},
    ErrorText{platform::user::device_errors::genFailure,
              "A device attached to the system is not functioning."},
    ErrorText{platform::user::device_errors::deviceNotConnected, "The device is not connected."},
};

constexpr DWORD kMessageNotFound = 317;  // ERROR_MR_MID_NOT_FOUND

}  // namespace

DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     va_list*) {
    // The lookup runs before the flag check; a missing flag and an unknown code fail alike.
    const auto found = std::ranges::find(kErrorTexts, messageId, &ErrorText::code);
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || found == kErrorTexts.end()) {
        SetLastError(kMessageNotFound);
        return 0;
    }
    if (buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Every text gains "\r\n", counted in the returned length: ERROR_FILE_EXISTS gives "The file
    // exists." plus the line end, 18 characters, so a caller's buffer needs size 19 for the null.
    const std::string text = std::string(found->text) + "\r\n";
    char* target = buffer;
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        // The block is at least size characters even for a shorter text; buffer is then taken as
        // the address of a char* that receives the block.
        target = static_cast<char*>(std::malloc(std::max<std::size_t>(text.size() + 1, size)));
        if (target == nullptr) {
            SetLastError(platform::user::device_errors::noSystemResources);
            return 0;
        }
        *reinterpret_cast<char**>(buffer) = target;
    } else if (text.size() + 1 > size) {
        // Without allocation, size must hold the text and its null.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(target, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

// Pairs with the malloc in FormatMessageA; returning null is what Win32 callers read as success.
HLOCAL LocalFree(HLOCAL block) {
    std::free(block);
    return nullptr;
}
