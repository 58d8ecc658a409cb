#include "platform/setup/windows_directory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/user/messages.h"

namespace platform::setup {

std::filesystem::path systemRoot() {
    const auto given = [](const char* name) -> const char* {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0' ? value : nullptr;
    };
    if (const char* root = given("TAVRO_SYSTEM_ROOT"))
        return root;
    if (const char* data = given("XDG_DATA_HOME"))
        return std::filesystem::path(data) / "tavro" / "system";
    const char* home = given("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share" / "tavro" /
           "system";
}

std::filesystem::path windowsDirectory(const std::filesystem::path& root) {
    return root / "windows";
}

std::filesystem::path infDirectory(const std::filesystem::path& root) {
    return windowsDirectory(root) / "inf";
}

}  // namespace platform::setup

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    const std::string directory = platform::setup::windowsDirectory().string();
    if (buffer == nullptr || directory.size() + 1 > size)
        return static_cast<UINT>(directory.size() + 1);
    std::memcpy(buffer, directory.c_str(), directory.size() + 1);
    return static_cast<UINT>(directory.size());
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::error_code error;
    const std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error || buffer == nullptr || size == 0) {
        SetLastError(error ? ERROR_FILE_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() + 1 > size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}
