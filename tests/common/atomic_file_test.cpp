/*
 * Exercises AtomicFile, which holds written content under no name in the folder and names it only
 * on commit or commitAs. Each test builds the object on a target path in a fresh TempFolder and
 * fills it through write or writablePath. It then commits with a Replace choice and checks the
 * folder listing, the content, the file mode and error(). Cases cover refusal without consent,
 * non-regular occupants, symbolic links, the longest name and a writer killed before committing.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using common::AtomicFile;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type;
// stat follows symbolic links.
unsigned modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// Directory order is unspecified, so callers compare only emptiness, sizes or one-name lists.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Sets the umask for one scope.
class Umask {
public:
    // umask returns the mask it replaces, which the destructor puts back.
    explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
    ~Umask() { ::umask(previous_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t previous_;
};

class AtomicFileTest : public testing::Test {
protected:
    // Declared before target_, which is built from its path; members initialize in declaration
    // order.
    tests::TempFolder folder_{"atomic-file"};
    fs::path target_ = folder_.path() / "song.wav";
};

TEST_F(AtomicFileTest, NothingIsVisibleBeforeTheCommitAndNothingStaysWithoutIt) {
    {
        AtomicFile file(target_);
        ASSERT_TRUE(file.valid());
        ASSERT_TRUE(file.write(std::string_view("data")));
        // Written content has no name in the folder until the commit.
        EXPECT_TRUE(namesIn(folder_.path()).empty());
    }
    // Leaving scope without a commit leaves no file behind.
    EXPECT_TRUE(namesIn(folder_.path()).empty());
}

TEST_F(AtomicFileTest, ACommitGivesTheWholeContentTheTargetsNameAndNothingElse) {
    AtomicFile file(target_);
    ASSERT_TRUE(file.write(std::string_view("first ")));
    ASSERT_TRUE(file.write(std::string_view("second")));
    ASSERT_TRUE(file.commit(AtomicFile::Replace::no, AtomicFile::Durability::flushed));
    EXPECT_EQ(contentOf(target_), "first second");
    EXPECT_EQ(namesIn(folder_.path()), std::vector<std::string>{"song.wav"});
}

TEST_F(AtomicFileTest, WithoutConsentAnExistingFileIsKeptAndTheContentCanGoElsewhere) {
    writeFile(target_, "old");
    AtomicFile file(target_);
    ASSERT_TRUE(file.write(std::string_view("new")));
    // Replace::no refuses an existing name and reports EEXIST; the pending content stays in the
    // object for commitAs.
    EXPECT_FALSE(file.commit(AtomicFile::Replace::no));
    EXPECT_EQ(file.error(), EEXIST);
    EXPECT_EQ(contentOf(target_), "old");
    ASSERT_TRUE(file.commitAs(folder_.path() / "song (2).wav", AtomicFile::Replace::no));
    EXPECT_EQ(contentOf(folder_.path() / "song (2).wav"), "new");
}

TEST_F(AtomicFileTest, AReplacedFileKeepsItsModeAndANewFileGetsTheUmasksMode) {
    // Under umask 027 a new file gets 0666 & ~027 = 0640, while the replaced file must keep its
    // own 0604.
    const Umask mask(027);
    writeFile(target_, "old");
    fs::permissions(target_, static_cast<fs::perms>(0604));
    AtomicFile replacing(target_);
    ASSERT_TRUE(replacing.write(std::string_view("new")));
    ASSERT_TRUE(replacing.commit(AtomicFile::Replace::yes));
    EXPECT_EQ(contentOf(target_), "new");
    EXPECT_EQ(modeOf(target_), 0604u);
    // A single entry shows no helper file is left after the replacement.
    EXPECT_EQ(namesIn(folder_.path()).size(), 1u);

    const fs::path fresh = folder_.path() / "fresh.wav";
    AtomicFile created(fresh);
    // A commit with nothing written still creates the file, empty.
    ASSERT_TRUE(created.commit(AtomicFile::Replace::no));
    EXPECT_EQ(modeOf(fresh), 0640u);
}

TEST_F(AtomicFileTest, OnlyRegularFilesAreReplaced) {
    fs::create_directory(target_);
    ASSERT_EQ(::mkfifo((folder_.path() / "pipe").c_str(), 0600), 0);
    // Even with consent, a directory or a FIFO at the name is refused with EEXIST and left in
    // place.
    for (const fs::path& occupied : {target_, folder_.path() / "pipe"}) {
        AtomicFile file(occupied);
        ASSERT_TRUE(file.valid());
        EXPECT_FALSE(file.commit(AtomicFile::Replace::yes)) << occupied;
        EXPECT_EQ(file.error(), EEXIST);
    }
    EXPECT_TRUE(fs::is_directory(target_));
    EXPECT_TRUE(fs::is_fifo(folder_.path() / "pipe"));
}

TEST_F(AtomicFileTest, ASymbolicLinksFileIsReplacedAndTheLinkStays) {
    const fs::path real = folder_.path() / "real.wav";
    writeFile(real, "old");
    fs::create_symlink(real, target_);
    AtomicFile file(target_);
    ASSERT_TRUE(file.write(std::string_view("new")));
    ASSERT_TRUE(file.commit(AtomicFile::Replace::yes));
    // The content goes through the link into real.wav, and the link itself is kept.
    EXPECT_TRUE(fs::is_symlink(target_));
    EXPECT_EQ(contentOf(real), "new");
}

TEST_F(AtomicFileTest, ADanglingLinksFileIsCreatedAndTheLinkStays) {
    fs::create_directory(folder_.path() / "sub");
    fs::create_symlink("sub/missing.wav", target_);
    // The link's target is removed at the start of each pass, so both Replace choices begin from a
    // dangling link.
    for (const auto replace : {AtomicFile::Replace::yes, AtomicFile::Replace::no}) {
        fs::remove(folder_.path() / "sub" / "missing.wav");
        AtomicFile file(target_);
        ASSERT_TRUE(file.write(std::string_view("made")));
        ASSERT_TRUE(file.commit(replace)) << std::strerror(file.error());
        EXPECT_TRUE(fs::is_symlink(target_));
        EXPECT_EQ(contentOf(folder_.path() / "sub" / "missing.wav"), "made");
    }
}

TEST_F(AtomicFileTest, TheWritablePathReachesTheContent) {
    AtomicFile file(target_);
    {
        std::ofstream other(file.writablePath(), std::ios::binary);
        other << "written by name";
    }
    ASSERT_TRUE(file.commit(AtomicFile::Replace::no));
    EXPECT_EQ(contentOf(target_), "written by name");
}

TEST_F(AtomicFileTest, ATargetNameOfTheLongestLengthCanBeReplaced) {
    // 255 bytes is the usual per-name limit on Linux file systems.
    const fs::path longest = folder_.path() / std::string(255, 'n');
    writeFile(longest, "old");
    AtomicFile file(longest);
    ASSERT_TRUE(file.write(std::string_view("new")));
    ASSERT_TRUE(file.commit(AtomicFile::Replace::yes));
    EXPECT_EQ(contentOf(longest), "new");
}

TEST_F(AtomicFileTest, AKilledWriterLeavesTheFolderAsItWas) {
    writeFile(target_, "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child writes, reports through the pipe and waits. SIGKILL then ends it without running
    // any destructor, so the object never commits or cleans up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AtomicFile file(target_);
        file.write(std::string_view("half of the new"));
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has written, so the kill falls after the write.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Only the old file remains, with its old content.
    EXPECT_EQ(namesIn(folder_.path()), std::vector<std::string>{"song.wav"});
    EXPECT_EQ(contentOf(target_), "old");
}

}  // namespace
