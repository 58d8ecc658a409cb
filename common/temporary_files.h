// Every temporary file and folder of the tools and the jobs: made under $TMPDIR (/tmp when it is
// unset or empty) with a unique name, removed when the owner goes. A TMPDIR that cannot hold
// them (missing, not a folder, read-only) is no exception: the object is invalid and problem()
// says why in one line that names the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// The folder that temporary files go into.
std::filesystem::path temporaryFolder();

// Why no temporary file can be made at the moment, or nothing when one can (a folder is made and
// removed again to find out).
std::optional<std::string> temporaryFolderProblem();

// An empty file "prefix-XXXXXX" open for reading and writing.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string_view prefix);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool valid() const { return descriptor_ >= 0; }
    const std::string& problem() const { return problem_; }
    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return descriptor_; }
    // Closes the descriptor (the file stays until the object goes); false, with the reason in
    // problem(), when a delayed write error shows there.
    bool closeDescriptor();

private:
    std::filesystem::path path_;
    std::string problem_;
    int descriptor_ = -1;
};

// A folder "prefix-XXXXXX", removed with everything in it.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    bool valid() const { return !path_.empty(); }
    const std::string& problem() const { return problem_; }
    const std::filesystem::path& path() const { return path_; }
    // Gives the folder up: it stays when the object goes.
    std::filesystem::path release();

private:
    std::filesystem::path path_;
    std::string problem_;
};

}  // namespace common
