/*
 * Creates temporary files and folders with mkostemp() and mkdtemp() from a pattern under
 * temporaryFolder(), and removes them in the destructors. A failure becomes a one-line problem
 * text rather than an exception, and temporaryFolderProblem() checks the folder by making and
 * dropping a probe folder.
 */
#include "common/temporary_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

namespace common {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultFolder = "/tmp";

// mkostemp() and mkdtemp() overwrite the six X's in place, so the pattern is a mutable
// std::string.
std::string patternFor(std::string_view prefix) {
    return (temporaryFolder() / (std::string(prefix) + "-XXXXXX")).string();
}

std::string problemWith(int error) {
    const char* variable = std::getenv("TMPDIR");
    // TMPDIR is named only when it chose the folder, that is, when it is set and not empty.
    const bool named = variable != nullptr && *variable != '\0';
    return "cannot make a temporary file in " + temporaryFolder().string() +
           (named ? " (TMPDIR)" : "") + ": " + std::strerror(error);
}

}  // namespace

fs::path temporaryFolder() {
    const char* variable = std::getenv("TMPDIR");
    return variable != nullptr && *variable != '\0' ? fs::path(variable) : fs::path(kDefaultFolder);
}

std::optional<std::string> temporaryFolderProblem() {
    TemporaryFolder probe("tavro-probe");
    if (!probe.valid())
        return probe.problem();
    return std::nullopt;
}

TemporaryFile::TemporaryFile(std::string_view prefix) {
    std::string name = patternFor(prefix);
    descriptor_ = ::mkostemp(name.data(), O_CLOEXEC);
    // path_ stays empty on failure, so the destructor unlinks only a file made here.
    if (descriptor_ < 0)
        problem_ = problemWith(errno);
    else
        path_ = name;
}

TemporaryFile::~TemporaryFile() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
    if (!path_.empty())
        ::unlink(path_.c_str());
}

bool TemporaryFile::closeDescriptor() {
    if (descriptor_ < 0)
        return true;
    // close() can report a write error that the earlier writes did not.
    if (::close(std::exchange(descriptor_, -1)) == 0)
        return true;
    problem_ = "cannot write " + path_.string() + ": " + std::strerror(errno);
    return false;
}

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    std::string name = patternFor(prefix);
    if (::mkdtemp(name.data()) == nullptr)
        problem_ = problemWith(errno);
    else
        path_ = name;
}

TemporaryFolder::~TemporaryFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

// With path_ empty, valid() turns false and the destructor removes nothing.
fs::path TemporaryFolder::release() {
    return std::exchange(path_, fs::path());
}

}  // namespace common
