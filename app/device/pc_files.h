// Files on the PC around the jobs: free names, the job's own temporary folder, lengths and names
// that may become PC files. The files themselves are written through common::AtomicFile, so no
// file ever looks complete that is not, and none is replaced unless the user agreed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace device {

// path itself when nothing exists there, otherwise "base (n).ext" with the smallest free n.
std::filesystem::path freeNameFor(const std::filesystem::path& path);

// A folder under the temporary directory that belongs to one job, removed with its contents.
class JobFolder {
public:
    JobFolder();
    ~JobFolder();
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;
    bool valid() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The size of a PC file, or nothing when it is no regular file (a FIFO, socket or device has no
// size to send) or cannot be opened for reading.
std::optional<std::uint64_t> pcFileLength(const std::string& path);

// A file name that came from the player is usable as a PC file name: not empty, no path
// separator, not "." or "..", no control character.
bool isUsableFileName(const std::string& name);

}  // namespace device
