/*
 * Creates a job's temporary file under a name derived from the input and removes it when its owner
 * is destroyed. Create builds candidate names with split and reserves each one by exclusive
 * creation in claim. The first name reserved goes to a TemporaryFile, whose destructor deletes the
 * file; a move hands that duty to the new object.
 */
#include "codec/frame/temporary_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "codec/frame/library_message.h"

namespace transform {
namespace {

constexpr const char* kSuffix = "tmp.tmp";
constexpr int kMostAlternatives = 1000;

struct PathParts {
    std::string directory;  // with its trailing separator
    std::string baseName;   // without the extension
};

// Only the last path component loses its extension, so a dot in a directory stays: /a.b/talk gives
// directory /a.b/ and base talk.
PathParts split(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(nameStart);
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name.resize(dot);
    return {path.substr(0, nameStart), name};
}

// Creates the file only when no file of that name exists.
enum class Claim { created, taken, failed };

Claim claim(const std::string& path) {
    // O_EXCL makes the existence check and the creation one step, so an existing file is never
    // reused or truncated. The descriptor is closed at once, leaving an empty file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        return Claim::created;
    }
    // Any error other than an existing file, such as a missing directory, ends the search at once.
    return errno == EEXIST ? Claim::taken : Claim::failed;
}

}  // namespace

std::string TemporaryPathFor(const std::string& inputPath) {
    const PathParts parts = split(inputPath);
    return parts.directory + parts.baseName + kSuffix;
}

std::optional<TemporaryFile> TemporaryFile::Create(const std::string& inputPath) {
    const PathParts parts = split(inputPath);
    std::string candidate = parts.directory + parts.baseName + kSuffix;
    // Tries the rule's name, then -2 through -1000. The -1001 name formed on the last pass is
    // never claimed.
    for (int alternative = 2; alternative <= kMostAlternatives + 1; ++alternative) {
        switch (claim(candidate)) {
            case Claim::created:
                return TemporaryFile(candidate);
            case Claim::failed:
                ShowMessage(FormatText("Can't open file : %s", candidate.c_str()));
                return std::nullopt;
            case Claim::taken:
                candidate =
                    parts.directory + parts.baseName + "-" + std::to_string(alternative) + kSuffix;
                break;
        }
    }
    // The message names the rule's first name, not the last one tried.
    ShowMessage(FormatText("Can't open file : %s", TemporaryPathFor(inputPath).c_str()));
    return std::nullopt;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::exchange(other.path_, std::string{})) {}

TemporaryFile::~TemporaryFile() {
    // A moved-from object holds an empty path, so only the current owner removes the file.
    if (!path_.empty())
        std::remove(path_.c_str());
}

}  // namespace transform
