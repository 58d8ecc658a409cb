/*
 * Finds another process with a device node open by comparing the node's device and inode numbers
 * with those of every open descriptor listed under /proc/<pid>/fd.
 */
#include "platform/machine/node_holder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace platform::machine {
namespace {

namespace fs = std::filesystem;

bool isProcessFolder(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    return !name.empty() &&
           std::ranges::all_of(name, [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::optional<pid_t> processHoldingNode(const std::string& node) {
    struct stat target {};
    if (::stat(node.c_str(), &target) != 0)
        return std::nullopt;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    // An unreadable /proc leaves the loop empty and the answer nothing; each process's own fd
    // folder gets its own error code, so one unreadable process does not end the search.
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        if (!isProcessFolder(process) || process.path().filename() == self)
            continue;
        std::error_code unreadable;  // another user's process, or one that ended meanwhile
        for (const auto& descriptor : fs::directory_iterator(process.path() / "fd", unreadable)) {
            // stat follows each fd link to the opened file, so the node matches even when it was
            // opened under another path; the first match wins.
            struct stat opened {};
            if (::stat(descriptor.path().c_str(), &opened) == 0 && sameFile(opened, target))
                return static_cast<pid_t>(std::stol(process.path().filename().string()));
        }
    }
    return std::nullopt;
}

}  // namespace platform::machine
