// A file that takes its name only when it is complete: the content goes into an unnamed file in
// the target's folder (O_TMPFILE) and is linked in at commit, so a crash or a kill at any moment
// leaves either the old file or the whole new one, and no stray file beside it. Where the folder's
// file system offers no unnamed files, a uniquely named hidden file stands in for it.
//
// The new file gets the mode a new file gets (0666 less the umask); a file it replaces keeps its
// mode. Only a regular file is ever replaced; a symbolic link as the target stands for the file
// it names, which is created when the link dangles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace common {

class AtomicFile {
public:
    enum class Replace { no, yes };
    enum class Durability {
        none,     // the data reaches the disk when the system gets to it
        flushed,  // the data and the new name are on the disk when commit returns
    };

    // Prepares the content for target; valid() is false (error() says why) when the folder
    // takes no new file.
    explicit AtomicFile(const std::filesystem::path& target);
    // Discards the content unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool valid() const { return descriptor_ >= 0; }
    // The errno value of the last failure.
    int error() const { return error_; }
    // The file the content is meant for (a symbolic link already followed).
    const std::filesystem::path& target() const { return target_; }
    int descriptor() const { return descriptor_; }
    // A name under which other code may open the content for writing (a codec that takes file
    // names): valid until commit or destruction.
    std::string writablePath() const;

    // Appends bytes; every few MiB the data written so far starts on its way to the disk, so a
    // flushed commit has little left to wait for.
    bool write(std::span<const std::uint8_t> bytes);
    bool write(std::string_view text);

    // Gives the content the target's name. With Replace::no an existing target is kept and the
    // commit fails with EEXIST; the content stays, so it may be committed under another name.
    // Anything but a regular file at the target is never replaced (EEXIST as well).
    bool commit(Replace replace, Durability durability = Durability::none);
    bool commitAs(const std::filesystem::path& target, Replace replace,
                  Durability durability = Durability::none);

private:
    bool fail(int error);
    bool linkUnder(const std::filesystem::path& name);
    bool keepModeOf(const std::filesystem::path& replaced);

    std::filesystem::path target_;
    std::filesystem::path stagingName_;  // empty for an unnamed file
    int descriptor_ = -1;
    int error_ = 0;
    bool committed_ = false;
    bool flushed_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t writebackFrom_ = 0;
};

}  // namespace common
