/*
 * Treats a medium image file as an array of 512-byte sectors behind one open descriptor. The
 * constructor opens the file, sizes it in whole sectors and records its device and inode. read and
 * write check the range first, then loop over positioned I/O until every byte has moved. isStillAt
 * compares the recorded identity with whatever the path names now. Failures are thrown as
 * std::system_error carrying errno.
 */
#include "player/block_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace player {
namespace {

// errno is read when the exception is built, so no other system call may run between the failure
// and this call.
[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

ImageFile::ImageFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0)
        throwErrno(path.c_str());
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        // errno is saved before close, which may overwrite it.
        int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::generic_category(), path.string());
    }
    // A trailing partial sector is dropped: a 1000-byte image counts as one sector.
    sectors_ = static_cast<std::uint32_t>(static_cast<std::uint64_t>(info.st_size) /
                                          protocol::kSectorBytes);
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

ImageFile::~ImageFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The sum is widened to 64 bits so it cannot wrap. On a 100-sector medium, sector 99 with 512
// bytes passes, but sector 99 with 1024 bytes throws.
void ImageFile::checkRange(std::uint32_t firstSector, std::size_t bytes) const {
    if (bytes % protocol::kSectorBytes != 0 ||
        static_cast<std::uint64_t>(firstSector) + bytes / protocol::kSectorBytes > sectors_)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "sector range outside the medium");
}

void ImageFile::read(std::uint32_t firstSector, std::span<std::uint8_t> sectors) {
    checkRange(firstSector, sectors.size());
    std::size_t done = 0;
    while (done < sectors.size()) {
        auto offset = static_cast<off_t>(firstSector) * static_cast<off_t>(protocol::kSectorBytes) +
                      static_cast<off_t>(done);
        ssize_t got = ::pread(fd_, sectors.data() + done, sectors.size() - done, offset);
        // An interrupted call is simply repeated at the same offset.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwErrno("medium read");
        // Reaching end of file inside a checked range means the file got shorter after it was
        // opened.
        if (got == 0)
            throw std::system_error(std::make_error_code(std::errc::io_error), "medium shrank");
        done += static_cast<std::size_t>(got);
    }
}

void ImageFile::write(std::uint32_t firstSector, std::span<const std::uint8_t> sectors) {
    checkRange(firstSector, sectors.size());
    std::size_t done = 0;
    while (done < sectors.size()) {
        auto offset = static_cast<off_t>(firstSector) * static_cast<off_t>(protocol::kSectorBytes) +
                      static_cast<off_t>(done);
        ssize_t put = ::pwrite(fd_, sectors.data() + done, sectors.size() - done, offset);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throwErrno("medium write");
        done += static_cast<std::size_t>(put);
    }
}

// A failed stat, such as a missing path, also yields false.
bool ImageFile::isStillAt(const std::filesystem::path& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

}  // namespace player
