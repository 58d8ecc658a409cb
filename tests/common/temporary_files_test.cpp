// The temporary files of every front end: where they go, that they go, and that a TMPDIR which
// cannot hold them is told in one line rather than thrown.
#include "common/temporary_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/case_names.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a fresh folder for each test. temporary_ is declared after folder_, so it is
// set after the folder exists and restored before the folder goes.
class TemporaryFilesTest : public ::testing::Test {
protected:
    tests::TempFolder folder_{"temporary-files-test"};
    tests::ScopedEnvironment temporary_{"TMPDIR", folder_.path().string()};
};

TEST_F(TemporaryFilesTest, AFileLivesInTmpdirAsLongAsItsOwner) {
    fs::path path;
    {
        TemporaryFile file("tolv-input");
        ASSERT_TRUE(file.valid()) << file.problem();
        path = file.path();
        EXPECT_EQ(path.parent_path(), folder_.path());
        EXPECT_TRUE(path.filename().string().starts_with("tolv-input-"));
        ASSERT_EQ(::write(file.descriptor(), "abc", 3), 3);
        // The descriptor is closed through the object before the size check; the destructor must
        // still delete the file afterwards.
        EXPECT_TRUE(file.closeDescriptor());
        EXPECT_EQ(fs::file_size(path), 3u);
    }
    // Once the owner is gone, its file is gone and the folder is empty.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(folder_.path()));
}

TEST_F(TemporaryFilesTest, AFolderGoesWithItsContentUnlessReleased) {
    fs::path removed;
    {
        TemporaryFolder folder("tavro-job");
        ASSERT_TRUE(folder.valid()) << folder.problem();
        removed = folder.path();
        std::ofstream(folder.path() / "talk.rec") << "content";
    }
    EXPECT_FALSE(fs::exists(removed));
    fs::path kept;
    {
        TemporaryFolder folder("tavro-kept");
        // release hands over the path and leaves the object invalid, so its destructor keeps the
        // folder.
        kept = folder.release();
        EXPECT_FALSE(folder.valid());
    }
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_EQ(kept.parent_path(), folder_.path());
    // A usable TMPDIR reports no problem.
    EXPECT_FALSE(temporaryFolderProblem().has_value());
}

TEST(TemporaryFolder, IsTmpWhenTmpdirIsUnsetOrEmpty) {
    // A null value stands for an unset variable and an empty value counts the same; both fall back
    // to /tmp.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        const tests::ScopedEnvironment temporary("TMPDIR", value);
        EXPECT_EQ(temporaryFolder(), fs::path("/tmp"));
    }
}

struct UnusableCase {
    std::string name;
    std::string tmpdir;  // under the test's folder
    bool makeFile;       // a regular file named "file" in the test's folder
    // The strerror text expected at the end of the message.
    std::string reason;
};

class UnusableTmpdir : public TemporaryFilesTest,
                       public ::testing::WithParamInterface<UnusableCase> {};

// Nothing is thrown: every helper says in one line which folder failed and why.
TEST_P(UnusableTmpdir, IsOneLineNamingTheFolderAndTheReason) {
    // The bad folder lies under the test's folder, so the fixture also removes the file the case
    // may create.
    const fs::path tmpdir = folder_.path() / GetParam().tmpdir;
    if (GetParam().makeFile)
        std::ofstream(folder_.path() / "file") << "not a folder";
    // This nested setting overrides the fixture's TMPDIR until the end of the test.
    const tests::ScopedEnvironment unusable("TMPDIR", tmpdir.string());
    const std::string expected =
        "cannot make a temporary file in " + tmpdir.string() + " (TMPDIR): " + GetParam().reason;
    // A file, a folder and temporaryFolderProblem must all give the same message.
    const TemporaryFile file("tolv-input");
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(file.problem(), expected);
    const TemporaryFolder folder("tavro-job");
    EXPECT_FALSE(folder.valid());
    EXPECT_EQ(folder.problem(), expected);
    EXPECT_EQ(temporaryFolderProblem(), expected);
    EXPECT_EQ(expected.find('\n'), std::string::npos);
}

// A missing folder gives ENOENT's text; a regular file, or a path beneath one, gives ENOTDIR's.
INSTANTIATE_TEST_SUITE_P(
    Folders, UnusableTmpdir,
    ::testing::Values(UnusableCase{"Missing", "missing", false, "No such file or directory"},
                      UnusableCase{"AFile", "file", true, "Not a directory"},
                      UnusableCase{"UnderAFile", "file/below", true, "Not a directory"}),
    tests::namedBy([](const UnusableCase& c) { return c.name; }));

}  // namespace
}  // namespace common
