// The files around one tolv conversion: a seekable copy of an input that is a pipe. (The output is
// a common::AtomicFile.)
#pragma once

#include <optional>
#include <string>

namespace tolv {

// A removable file owned for the object's lifetime.
class OwnedPath {
public:
    OwnedPath() = default;
    explicit OwnedPath(std::string path) : path_(std::move(path)) {}
    OwnedPath(OwnedPath&& other) noexcept;
    OwnedPath& operator=(OwnedPath&& other) noexcept;
    OwnedPath(const OwnedPath&) = delete;
    OwnedPath& operator=(const OwnedPath&) = delete;
    ~OwnedPath();

    const std::string& path() const { return path_; }
    // Gives up ownership: the file stays.
    std::string release();

private:
    std::string path_;
};

// Copies everything readable from path (a pipe or other stream) into a temporary file.
std::optional<OwnedPath> CopyToTemporaryFile(const std::string& path, std::string& errorText);

}  // namespace tolv
