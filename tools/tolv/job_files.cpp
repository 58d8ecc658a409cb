/*
 * Reads the first bytes of an input and, for an input that is no regular file, makes a seekable
 * temporary copy of it. StreamInput::open reads the head once and keeps the descriptor open. copy
 * then writes that head and the rest of the stream into a common::TemporaryFile, so open must come
 * first. ended_ carries the end of input from one call to the next. FileHead reads a regular
 * file's head and its length in one call.
 */
#include "tools/tolv/job_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tolv {
namespace {

std::string systemReason() {
    return std::strerror(errno);
}

// Retries writes interrupted by EINTR; a write that returns 0 counts as failure, so the loop
// cannot spin forever.
bool writeAll(int descriptor, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(descriptor, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

}  // namespace

StreamInput::~StreamInput() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

long StreamInput::readFully(std::span<std::uint8_t> buffer, const std::function<bool()>& stopped) {
    std::size_t got = 0;
    // stopped() is checked before each read, so a stop request ends the wait at the next read
    // instead of after the buffer fills.
    while (got < buffer.size() && !ended_) {
        if (stopped())
            return -1;
        const ssize_t count = ::read(descriptor_, buffer.data() + got, buffer.size() - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -1;
        // Once a read returns 0, ended_ stays set, and later calls return 0 without reading.
        ended_ = count == 0;
        got += static_cast<std::size_t>(count);
    }
    return static_cast<long>(got);
}

bool StreamInput::open(const std::string& path, std::string& errorText,
                       const std::function<bool()>& stopped) {
    path_ = path;
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) {
        errorText = "cannot open " + path + ": " + systemReason();
        return false;
    }
    // The head is sized to kHeadBytes for the read and then cut to the bytes actually read, so a
    // 10-byte pipe leaves a 10-byte head.
    head_.resize(kHeadBytes);
    const long got = readFully(head_, stopped);
    if (got < 0) {
        // stopped() is asked again to tell a stop apart from a read error, and errno is read only
        // in the second case.
        errorText = stopped() ? "stopped while reading " + path
                              : "cannot read " + path + ": " + systemReason();
        return false;
    }
    head_.resize(static_cast<std::size_t>(got));
    return true;
}

std::unique_ptr<common::TemporaryFile> StreamInput::copy(std::string& errorText,
                                                         const std::function<bool()>& stopped) {
    auto copy = std::make_unique<common::TemporaryFile>("tolv-input");
    if (!copy->valid()) {
        errorText = copy->problem();
        return nullptr;
    }
    const auto cannotWrite = [&] {
        errorText =
            "cannot write the temporary copy " + copy->path().string() + ": " + systemReason();
        return nullptr;
    };
    // The copy starts with the head already read, because those bytes cannot be read from the
    // stream again.
    if (!writeAll(copy->descriptor(), head_))
        return cannotWrite();
    std::vector<std::uint8_t> block(kHeadBytes);
    for (std::uint64_t copied = head_.size(); !ended_;) {
        // The limit is checked before each read and counts the head. A stream still open after 1
        // GiB is refused, and the message shows 1024 MiB.
        if (copied >= kMostCopiedBytes) {
            errorText = path_ + " gives more than " + std::to_string(kMostCopiedBytes >> 20) +
                        " MiB; a recording or WAV file that large must be given as a regular file";
            return nullptr;
        }
        const long got = readFully(block, stopped);
        if (got < 0) {
            errorText = stopped() ? "stopped while copying " + path_
                                  : "cannot read " + path_ + ": " + systemReason();
            return nullptr;
        }
        if (!writeAll(copy->descriptor(), std::span(block).first(static_cast<std::size_t>(got))))
            return cannotWrite();
        copied += static_cast<std::uint64_t>(got);
    }
    // The descriptor is closed before the copy is handed back, and a failure there is reported
    // through problem().
    if (!copy->closeDescriptor()) {
        errorText = copy->problem();
        return nullptr;
    }
    return copy;
}

std::vector<std::uint8_t> FileHead(const std::string& path, std::uint64_t& length) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    std::vector<std::uint8_t> bytes(kHeadBytes);
    std::size_t got = 0;
    // Stops at kHeadBytes, at end of file, or at a read error; EINTR is retried.
    while (got < bytes.size()) {
        const ssize_t count = ::read(descriptor, bytes.data() + got, bytes.size() - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += static_cast<std::size_t>(count);
    }
    bytes.resize(got);
    struct stat status {};
    // length comes from fstat when it succeeds and otherwise from the bytes read; if open fails,
    // length is left untouched.
    length = ::fstat(descriptor, &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : got;
    ::close(descriptor);
    return bytes;
}

}  // namespace tolv
