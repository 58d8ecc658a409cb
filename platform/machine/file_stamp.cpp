/*
 * Reads a file's device, inode, size and nanosecond modification time through stat. It then judges
 * whether a stamp taken at a given moment is settled: a missing file always is, a present one once
 * modified more than two seconds before the look.
 */
#include "platform/machine/file_stamp.h"

#include <sys/stat.h>

namespace platform::machine {
namespace {

// Far more than the timestamp resolution of any local file system.
constexpr std::chrono::seconds kClockTick{2};

}  // namespace

std::optional<FileStamp> stampOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileStamp{status.st_dev, status.st_ino, status.st_size,
                     std::chrono::seconds(status.st_mtim.tv_sec) +
                         std::chrono::nanoseconds(status.st_mtim.tv_nsec)};
}

std::chrono::nanoseconds stampClockNow() {
    return std::chrono::system_clock::now().time_since_epoch();
}

bool isSettled(const std::optional<FileStamp>& stamp, std::chrono::nanoseconds lookedAt) {
    // A file modified at 10 s and looked at at 12.5 s is settled, since 12 < 12.5. Looked at at
    // 11.9 s, it is not, and must be looked at again.
    return !stamp || stamp->modified + kClockTick < lookedAt;
}

}  // namespace platform::machine
