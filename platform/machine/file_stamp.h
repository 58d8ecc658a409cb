// What stat says of a file, to notice changes without reading it: equal stamps mean an unchanged
// file, as long as the file was not written in the same tick of the file system's clock as it was
// looked at. File times advance in coarse ticks and a replaced file may get the inode of the one
// before, so a file modified shortly before it was looked at can change again without changing
// its stamp: such a stamp is not settled, and the file must be looked at again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace platform::machine {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::chrono::nanoseconds modified{};  // since the epoch of the system clock

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Nothing when the file cannot be looked at (it does not exist).
std::optional<FileStamp> stampOf(const std::filesystem::path& path);

// The system clock's time now, as the stamps count it.
std::chrono::nanoseconds stampClockNow();

// Whether a file with this stamp, looked at at lookedAt, shows any later change in its stamp.
bool isSettled(const std::optional<FileStamp>& stamp, std::chrono::nanoseconds lookedAt);

}  // namespace platform::machine
