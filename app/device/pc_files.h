// Files on the PC that the jobs write: new data goes to a temporary file in the target's folder
// and takes the target's name only when it is complete, so no file ever looks complete that is
// not, and no existing file is replaced unless the user agreed.
#pragma once

#include <cstdint>
#include <cstdio>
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

    bool valid() const { return file_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }
    bool write(std::span<const std::uint8_t> bytes);
    // Closes the stream (a later write fails); false when the data did not reach the disk.
    bool close();
    enum class Replace { no, yes };
    // Gives the complete file the target's name; with Replace::no an existing target is kept
    // and the commit fails.
    bool commit(const std::filesystem::path& target, Replace replace);

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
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
