/*
 * Derives the system root from the environment on each call and builds the Windows and inf folders
 * under it; GetWindowsDirectoryA copies the Windows folder's path into a caller's buffer.
 */
#include "platform/setup/windows_directory.h"

#include <cstdlib>
#include <cstring>
#include <string>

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
    // Example for a 10-character path: size 11 copies it and returns 10, while size 10 returns 11,
    // so a result not below size means the buffer was too small.
    if (buffer == nullptr || directory.size() + 1 > size)
        return static_cast<UINT>(directory.size() + 1);
    std::memcpy(buffer, directory.c_str(), directory.size() + 1);
    return static_cast<UINT>(directory.size());
}
