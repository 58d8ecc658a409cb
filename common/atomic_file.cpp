/*
 * Stages a file's content in the target's folder and gives it the target's name only at commit.
 * The constructor follows any symbolic link at the target and opens an unnamed O_TMPFILE file
 * there, or, where the folder's file system refuses that, a hidden file with a random name.
 * write() appends to it, and commit() or commitAs() either links it under the target name (failing
 * on an existing one) or renames it over the target, then closes the descriptor. A successful
 * commit ends the object's use, while a failed one leaves the content for another try. The
 * destructor removes a staging name that was never committed, and an unnamed file vanishes with
 * its descriptor.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

namespace common {

namespace fs = std::filesystem;

namespace {

// How much data write() lets gather before it starts writing it out.
constexpr std::uint64_t kWritebackBytes = 2u << 20;
// The staging and linking names are short and fixed in form, so a target name of any allowed
// length still fits beside them.
constexpr std::string_view kStagingPrefix = ".tavro-";

// A bare file name lies in the current folder, which open() and fsync() then get as ".".
fs::path folderOf(const fs::path& target) {
    return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

// As many links as the system follows in one path.
constexpr int kMostLinksFollowed = 40;

// A symbolic link stands for the file it names, also one that does not exist yet: that file is
// written or replaced, the link stays.
fs::path followed(const fs::path& target) {
    std::error_code error;
    fs::path resolved = target;
    // Relative link contents count from the link's own folder: a link a/b holding c resolves to
    // a/c. A read failure, or more than 40 hops, gives up and keeps the requested path.
    for (int hops = 0; fs::is_symlink(resolved, error); ++hops) {
        const fs::path next = fs::read_symlink(resolved, error);
        if (error || hops == kMostLinksFollowed)
            return target;
        resolved = next.is_absolute() ? next : resolved.parent_path() / next;
    }
    return resolved;
}

std::string uniqueStagingName() {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // thread_local gives each thread its own generator; 8 picks from 62 letters make 62^8 possible
    // names.
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string name(kStagingPrefix);
    for (int i = 0; i < 8; ++i)
        name += kLetters[pick(random)];
    return name;
}

int syncFolder(const fs::path& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    const int result = ::fsync(descriptor) == 0 ? 0 : errno;
    ::close(descriptor);
    return result;
}

}  // namespace

AtomicFile::AtomicFile(const fs::path& target) : target_(followed(target)) {
    const fs::path folder = folderOf(target_);
    descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor_ >= 0)
        return;
    // These errors mean the folder offers no unnamed files; any other error, such as EACCES, is
    // final.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        error_ = errno;
        return;
    }
    // Only a name collision (EEXIST) tries another name, at most 100 times.
    for (int attempt = 0; attempt < 100 && descriptor_ < 0; ++attempt) {
        const fs::path name = folder / uniqueStagingName();
        descriptor_ = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (descriptor_ >= 0)
            stagingName_ = name;
        else if (errno != EEXIST)
            break;
    }
    if (descriptor_ < 0)
        error_ = errno;
}

AtomicFile::~AtomicFile() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
    // After a commit the staging name is either gone or now the target's, so it must not be
    // unlinked.
    if (!committed_ && !stagingName_.empty())
        ::unlink(stagingName_.c_str());
}

std::string AtomicFile::writablePath() const {
    if (!stagingName_.empty())
        return stagingName_.string();
    // The unnamed file has no name of its own, so the process's descriptor entry in /proc is what
    // opens it.
    return "/proc/self/fd/" + std::to_string(descriptor_);
}

bool AtomicFile::fail(int error) {
    error_ = error;
    return false;
}

bool AtomicFile::write(std::span<const std::uint8_t> bytes) {
    if (descriptor_ < 0 || committed_)
        return fail(EBADF);
    while (!bytes.empty()) {
        const ssize_t count = ::write(descriptor_, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(errno);
        if (count == 0)
            return fail(EIO);
        bytes = bytes.subspan(static_cast<std::size_t>(count));
        written_ += static_cast<std::uint64_t>(count);
    }
    // With the 2 MiB threshold, after 3 MiB written from zero the range 0 to 3 MiB is started, and
    // the next hint waits for 2 MiB more.
    if (written_ - writebackFrom_ >= kWritebackBytes) {
        // Only a hint: a flushed commit waits for whatever this leaves.
        ::sync_file_range(descriptor_, static_cast<off_t>(writebackFrom_),
                          static_cast<off_t>(written_ - writebackFrom_), SYNC_FILE_RANGE_WRITE);
        writebackFrom_ = written_;
    }
    return true;
}

bool AtomicFile::write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool AtomicFile::keepModeOf(const fs::path& replaced) {
    struct stat status {};
    if (::lstat(replaced.c_str(), &status) != 0)
        return errno == ENOENT ? true : fail(errno);
    if (!S_ISREG(status.st_mode))
        return fail(EEXIST);
    // 07777 keeps the permission bits together with the set-user-ID, set-group-ID and sticky bits,
    // and drops the file type bits.
    return ::fchmod(descriptor_, status.st_mode & 07777) == 0 ? true : fail(errno);
}

bool AtomicFile::linkUnder(const fs::path& name) {
    // link() fails with EEXIST when the name exists, which is what keeps an existing target under
    // Replace::no.
    const int result = stagingName_.empty() ? ::linkat(AT_FDCWD, writablePath().c_str(), AT_FDCWD,
                                                       name.c_str(), AT_SYMLINK_FOLLOW)
                                            : ::link(stagingName_.c_str(), name.c_str());
    return result == 0 ? true : fail(errno);
}

bool AtomicFile::commit(Replace replace, Durability durability) {
    return commitAs(target_, replace, durability);
}

bool AtomicFile::commitAs(const fs::path& requested, Replace replace, Durability durability) {
    if (descriptor_ < 0 || committed_)
        return fail(EBADF);
    const fs::path target = followed(requested);
    // flushed_ spares a second fsync() when a failed commit is tried again.
    if (durability == Durability::flushed && !flushed_) {
        if (::fsync(descriptor_) != 0)
            return fail(errno);
        flushed_ = true;
    }
    if (replace == Replace::no) {
        if (!linkUnder(target))
            return false;
        if (!stagingName_.empty())
            ::unlink(stagingName_.c_str());
    } else {
        if (!keepModeOf(target))
            return false;
        // rename() replaces atomically, but only a name: an unnamed file first gets one.
        fs::path named = stagingName_;
        if (named.empty()) {
            for (int attempt = 0; attempt < 100 && named.empty(); ++attempt) {
                const fs::path candidate = folderOf(target) / uniqueStagingName();
                if (linkUnder(candidate))
                    named = candidate;
                else if (error_ != EEXIST)
                    return false;
            }
            if (named.empty())
                return false;
        }
        if (::rename(named.c_str(), target.c_str()) != 0) {
            const int error = errno;
            // Only the extra name made here is removed; the staging name stays for the destructor
            // or another commit.
            if (named != stagingName_)
                ::unlink(named.c_str());
            return fail(error);
        }
    }
    // Set before the folder sync, so a failing sync still counts as committed, since the name is
    // already in place.
    committed_ = true;
    target_ = target;
    ::close(std::exchange(descriptor_, -1));
    if (durability == Durability::flushed)
        if (const int error = syncFolder(folderOf(target)); error != 0)
            return fail(error);
    return true;
}

}  // namespace common
