/*
 * Shares one upload's progress between the thread that runs it and the threads that read: the
 * uploader calls written as bytes land and finished once at the end, while readers block in the
 * wait methods on changed_. All state sits under mutex_; ended_ is set once and later reports are
 * ignored, and the content descriptor, opened on the first report, is closed in the destructor.
 */
#include "tools/tavroctl/mount/arriving_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavroctl::mount {

ArrivingFile::~ArrivingFile() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

bool ArrivingFile::openContent(const std::string& path) {
    if (descriptor_ < 0)
        descriptor_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return descriptor_ >= 0;
}

void ArrivingFile::written(const std::string& contentPath, std::uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return;
        // A content that cannot be opened ends the upload as EIO and wakes every waiter.
        if (!openContent(contentPath)) {
            ended_ = true;
            error_ = EIO;
        } else {
            // max keeps arrived_ from moving back on an older count.
            arrived_ = std::max(arrived_, bytes);
        }
    }
    changed_.notify_all();
}

void ArrivingFile::finished(int error, const std::filesystem::path& path) {
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return;
        ended_ = true;
        error_ = error;
        // A file without bytes was never reported: its content is opened by its name.
        if (error_ == 0 && !openContent(path.string()))
            error_ = EIO;
        if (error_ == 0)
            arrived_ = size_;
    }
    changed_.notify_all();
}

int ArrivingFile::waitForStart() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_ || descriptor_ >= 0; });
    return ended_ ? error_ : 0;
}

int ArrivingFile::waitFor(std::uint64_t end) {
    std::unique_lock lock(mutex_);
    // Capped at size_: for a 4096-byte file, a read up to byte 8192 waits only for 4096.
    const std::uint64_t needed = std::min(end, size_);
    changed_.wait(lock, [&] { return ended_ || arrived_ >= needed; });
    // What arrived before a failure is served; the rest fails.
    return arrived_ >= needed && descriptor_ >= 0 ? 0 : error_;
}

int ArrivingFile::waitForWhole() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
    return error_;
}

bool ArrivingFile::failed() const {
    std::lock_guard lock(mutex_);
    return ended_ && error_ != 0;
}

bool ArrivingFile::whole() const {
    std::lock_guard lock(mutex_);
    return ended_ && error_ == 0;
}

int ArrivingFile::descriptor() const {
    std::lock_guard lock(mutex_);
    return descriptor_;
}

}  // namespace tavroctl::mount
