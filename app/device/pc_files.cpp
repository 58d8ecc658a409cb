/*
 * Answers questions about PC files through std::filesystem: a free name beside an existing one, a
 * regular file's length, and whether a name from the player can be a PC file name.
 */
#include "app/device/pc_files.h"

#include <fstream>
#include <system_error>

namespace device {

namespace fs = std::filesystem;

fs::path freeNameFor(const fs::path& path) {
    std::error_code error;
    // symlink_status counts a dangling link as existing, so a name a link already holds is not
    // handed out. The error_code keeps failures from throwing.
    if (!fs::exists(fs::symlink_status(path, error)))
        return path;
    const fs::path stem = path.stem();
    const fs::path extension = path.extension();
    for (unsigned n = 2;; ++n) {
        fs::path candidate = path.parent_path() /
                             (stem.string() + " (" + std::to_string(n) + ")" + extension.string());
        if (!fs::exists(fs::symlink_status(candidate, error)))
            return candidate;
    }
}

std::optional<std::uint64_t> pcFileLength(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return std::nullopt;
    // Opening at the end (ate) makes tellg return the file's length.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return std::nullopt;
    const auto length = file.tellg();
    if (length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

bool isUsableFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

}  // namespace device
