// Files on the PC that the jobs write: new data goes to a temporary file in the target's folder
// and takes the target's name only when it is complete, so no file ever looks complete that is
// not, and no existing file is replaced unless the user agreed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace device {

// A temporary file beside a target, removed unless committed.
class PendingFile {
public:
    // Creates the temporary file in the folder of target; suffix ends its name (".wav" ...).
    // valid() is false when it cannot be created.
    explicit PendingFile(const std::filesystem::path& target, const std::string& suffix = {});
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool valid() const { return descriptor_ >= 0; }
    const std::filesystem::path& path() const { return path_; }
    // Appends bytes. Every few MiB the data written so far starts on its way to the disk, so that
    // close() has little left to wait for.
    bool write(std::span<const std::uint8_t> bytes);
    // Closes the file (a later write fails); false when the data did not reach the disk.
    bool close();
    enum class Replace { no, yes };
    // Gives the complete file the target's name; with Replace::no an existing target is kept
    // and the commit fails.
    bool commit(const std::filesystem::path& target, Replace replace);

private:
    std::filesystem::path path_;
    int descriptor_ = -1;
    std::uint64_t written_ = 0;
    std::uint64_t writebackFrom_ = 0;  // the first byte not yet sent on its way to the disk
    bool committed_ = false;
};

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

// The size of a PC file, or nothing when it cannot be opened for reading.
std::optional<std::uint64_t> pcFileLength(const std::string& path);

// A file name that came from the player is usable as a PC file name: not empty, no path
// separator, not "." or "..", no control character.
bool isUsableFileName(const std::string& name);

}  // namespace device
