/*
 * Implements GetPrivateProfileStringA by loading the INI file on every call and copying one value,
 * the default, or a list of section or key names into the caller's buffer. A missing file sets the
 * last error and is then treated like an empty one.
 */
#include "platform/setup/private_profile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/setup/ini_file.h"
#include "platform/setup/windows_directory.h"
#include "platform/user/file_names.h"
#include "platform/user/messages.h"

namespace {

std::filesystem::path profilePath(std::string_view fileName) {
    // A bare name such as "app.ini" resolves inside the Windows directory; any slash or backslash
    // makes it a path mapped through hostPath.
    if (fileName.find_first_of("\\/") == std::string_view::npos)
        return platform::setup::windowsDirectory() / std::string(fileName);
    return platform::user::hostPath(fileName);
}

DWORD copyString(std::string_view text, LPSTR buffer, DWORD size) {
    // Needs size of at least 1. Example: "abcdef" with size 4 copies "abc" and returns 3, which is
    // size - 1.
    const auto copied = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return static_cast<DWORD>(copied);
}

// Names one after the other, each with its null, and a second null after the last.
DWORD copyNameList(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    std::size_t used = 0;
    for (const auto& name : names) {
        // Example: names "ab" and "cd" with size 6. "ab" fits (used 3); "cd" would need 6 > 5, so
        // only "c" is copied, the buffer ends "ab\0c\0\0", and the result is 4.
        if (used + name.size() + 1 > size - 1) {
            const std::size_t room = size - 2 - used;
            std::memcpy(buffer + used, name.data(), room);
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + used, name.c_str(), name.size() + 1);
        used += name.size() + 1;
    }
    buffer[used] = '\0';
    return static_cast<DWORD>(used);
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                               DWORD size, LPCSTR fileName) {
    if (buffer == nullptr || size == 0)
        return 0;
    if (fileName == nullptr) {
        buffer[0] = '\0';
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto ini = platform::setup::IniFile::load(profilePath(fileName));
    if (!ini)
        SetLastError(ERROR_FILE_NOT_FOUND);
    if (section == nullptr)
        return copyNameList(ini ? ini->sectionNames() : std::vector<std::string>{}, buffer, size);
    if (key == nullptr)
        return copyNameList(ini ? ini->keyNames(section) : std::vector<std::string>{}, buffer,
                            size);
    if (const auto value = ini ? ini->value(section, key) : std::nullopt)
        return copyString(*value, buffer, size);
    std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
    // Trailing blanks are cut: "x  " becomes "x", and for an all-blank default npos + 1 wraps to
    // 0, which leaves "".
    fallback = fallback.substr(0, fallback.find_last_not_of(' ') + 1);
    return copyString(fallback, buffer, size);
}
