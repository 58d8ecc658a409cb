// The files around one tolv conversion: a seekable copy of an input that is a pipe. (The output is
// a common::AtomicFile.)
#pragma once

#include <cstdint>
#include <functional>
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

// The most that is copied from an input that is no regular file (/dev/zero never ends).
inline constexpr std::uint64_t kMostCopiedBytes = std::uint64_t{1} << 30;

// Copies everything readable from path (a pipe or other stream) into a temporary file; stops
// with errorText at kMostCopiedBytes or as soon as stopped() says so.
std::optional<OwnedPath> CopyToTemporaryFile(const std::string& path, std::string& errorText,
                                             const std::function<bool()>& stopped);

}  // namespace tolv
