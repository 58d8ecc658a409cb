// A player's file as an upload brings it into the mount's private file: handles read what has
// arrived while the job goes on and wait for the rest, so a copy out of the mount runs beside the
// upload instead of after it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace tavroctl::mount {

class ArrivingFile {
public:
    // size: the file's listed size, which it has once it is whole.
    explicit ArrivingFile(std::uint64_t size) : size_(size) {}
    ~ArrivingFile();
    ArrivingFile(const ArrivingFile&) = delete;
    ArrivingFile& operator=(const ArrivingFile&) = delete;

    // The upload's progress: the content can be opened under contentPath and its first bytes
    // are written. Reports after finished() are ignored.
    void written(const std::string& contentPath, std::uint64_t bytes);
    // The upload's end: error 0 when the whole file lies at path, else the errno it failed with.
    void finished(int error, const std::filesystem::path& path);

    // Each waits, then returns 0 or the errno that the upload failed with: until the first bytes
    // or the end have come, until the bytes before end are there, until the file is whole.
    int waitForStart();
    int waitFor(std::uint64_t end);
    int waitForWhole();

    bool failed() const;
    bool whole() const;
    std::uint64_t size() const { return size_; }
    // The content, open for reading and writing; -1 until the first bytes are written.
    int descriptor() const;

private:
    // Opens the content when it is not open yet; false when it cannot be.
    bool openContent(const std::string& path);

    const std::uint64_t size_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int descriptor_ = -1;
    std::uint64_t arrived_ = 0;
    bool ended_ = false;
    int error_ = 0;
};

}  // namespace tavroctl::mount
