#include "tools/tolv/job_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace tolv {
namespace {

std::string systemReason() {
    return std::strerror(errno);
}

// A file descriptor closed when the object goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

}  // namespace

OwnedPath::OwnedPath(OwnedPath&& other) noexcept : path_(other.release()) {}

OwnedPath& OwnedPath::operator=(OwnedPath&& other) noexcept {
    if (this != &other) {
        if (!path_.empty())
            std::remove(path_.c_str());
        path_ = other.release();
    }
    return *this;
}

OwnedPath::~OwnedPath() {
    if (!path_.empty())
        std::remove(path_.c_str());
}

std::string OwnedPath::release() {
    return std::exchange(path_, std::string{});
}

std::optional<OwnedPath> CopyToTemporaryFile(const std::string& path, std::string& errorText,
                                             const std::function<bool()>& stopped) {
    const Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        errorText = "cannot open " + path + ": " + systemReason();
        return std::nullopt;
    }
    std::string name = (std::filesystem::temp_directory_path() / "tolv-input-XXXXXX").string();
    Descriptor out(::mkstemp(name.data()));
    if (out.get() < 0) {
        errorText = "cannot create the temporary copy of " + path + " in " +
                    std::filesystem::temp_directory_path().string() + ": " + systemReason();
        return std::nullopt;
    }
    OwnedPath copy(name);
    std::array<char, 65536> block;
    for (std::uint64_t copied = 0;; copied += block.size()) {
        if (stopped()) {
            errorText = "stopped while copying " + path;
            return std::nullopt;
        }
        if (copied >= kMostCopiedBytes) {
            errorText = path + " gives more than " + std::to_string(kMostCopiedBytes >> 20) +
                        " MiB; a recording or WAV file that large must be given as a regular file";
            return std::nullopt;
        }
        const ssize_t got = ::read(in.get(), block.data(), block.size());
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            errorText = "cannot read " + path + ": " + systemReason();
            return std::nullopt;
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t put =
                ::write(out.get(), block.data() + written, static_cast<std::size_t>(got - written));
            if (put < 0) {
                errorText = "cannot write the temporary copy " + name + ": " + systemReason();
                return std::nullopt;
            }
            written += put;
        }
    }
    if (!out.close()) {
        errorText = "cannot write the temporary copy " + name + ": " + systemReason();
        return std::nullopt;
    }
    return copy;
}

}  // namespace tolv
