/*
 * Checks that Windows names with backslashes reach host files: hostPath turns backslashes into
 * slashes, and GetFileAttributesA, DeleteFileA and MoveFileA work through it with Windows error
 * codes. The fixture makes a temporary folder holding a file, file.inf, with the word "content" in
 * it and an empty subfolder, folder. windowsName builds each name the calls get by joining the
 * root with backslashes. The parameterised delete cases check that each failure leaves the file
 * and the subfolder in place.
 */
#include "platform/user/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/user/messages.h"
#include "tests/support/case_names.h"
#include "tests/support/temp_folder.h"

namespace {

class FileNames : public testing::Test {
protected:
    FileNames() {
        std::filesystem::create_directories(root_ / "folder");
        // The file holds a known word so that a move can be checked by what the moved file
        // contains.
        std::ofstream(root_ / "file.inf") << "content";
    }

    // The Windows form of a name under the folder: with backslashes.
    std::string windowsName(const std::string& relative) const {
        // The root stays in host form; only the relative part is turned around. For example
        // "missing/x.inf" becomes root + "\missing\x.inf".
        std::string out = root_.string() + "\\";
        for (char c : relative)
            out += c == '/' ? '\\' : c;
        return out;
    }

    tests::TempFolder folder_{"tavro-files"};
    // A reference into folder_, which is declared first and so built first; it stays valid as long
    // as the fixture lives.
    const std::filesystem::path& root_ = folder_.path();
};

TEST_F(FileNames, WindowsNamesWithBackslashesNameHostFiles) {
    // Only the backslashes change; the slashes already in the prefix are kept.
    EXPECT_EQ(platform::user::hostPath("/sys/root/windows\\inf\\vt316.inf"),
              std::filesystem::path("/sys/root/windows/inf/vt316.inf"));
    // A plain file reports exactly FILE_ATTRIBUTE_ARCHIVE, a folder exactly
    // FILE_ATTRIBUTE_DIRECTORY.
    EXPECT_EQ(GetFileAttributesA(windowsName("file.inf").c_str()), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(GetFileAttributesA(windowsName("folder").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

struct FailureCase {
    const char* description;
    const char* name;  // under the test folder
    DWORD error;
};

class DeleteFailure : public FileNames, public testing::WithParamInterface<FailureCase> {};

TEST_P(DeleteFailure, FailsWithTheReasonAndLeavesTheFolderAsItWas) {
    EXPECT_FALSE(DeleteFileA(windowsName(GetParam().name).c_str()));
    EXPECT_EQ(GetLastError(), GetParam().error);
    EXPECT_TRUE(std::filesystem::exists(root_ / "file.inf"));
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "folder"));
}

// A missing file gives FILE_NOT_FOUND, a name under a missing folder gives PATH_NOT_FOUND, and
// deleting a folder gives ACCESS_DENIED.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteFailure,
    testing::Values(FailureCase{"missing file", "missing.inf", ERROR_FILE_NOT_FOUND},
                    FailureCase{"missing folder", "missing/x.inf", ERROR_PATH_NOT_FOUND},
                    FailureCase{"a folder", "folder", ERROR_ACCESS_DENIED}),
    ::tests::namedBy([](const FailureCase& c) { return c.description; }));

TEST_F(FileNames, DeleteRemovesTheFile) {
    EXPECT_TRUE(DeleteFileA(windowsName("file.inf").c_str()));
    EXPECT_FALSE(std::filesystem::exists(root_ / "file.inf"));
    // After a delete, asking for the attributes fails and sets FILE_NOT_FOUND.
    EXPECT_EQ(GetFileAttributesA(windowsName("file.inf").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileNames, MoveRenamesButNeverOverwrites) {
    std::ofstream(root_ / "taken.inf") << "other";
    // An existing target stops the move with ALREADY_EXISTS; the last checks show both files
    // unchanged.
    EXPECT_FALSE(MoveFileA(windowsName("file.inf").c_str(), windowsName("taken.inf").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(MoveFileA(windowsName("missing.inf").c_str(), windowsName("new.inf").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Backslashes in the target reach the subfolder too.
    EXPECT_TRUE(MoveFileA(windowsName("file.inf").c_str(), windowsName("folder/new.inf").c_str()));
    std::ifstream moved(root_ / "folder" / "new.inf");
    std::string content;
    // Reading with >> takes one word, and the content is a single word.
    moved >> content;
    EXPECT_EQ(content, "content");
    EXPECT_FALSE(std::filesystem::exists(root_ / "file.inf"));
    std::ifstream taken(root_ / "taken.inf");
    taken >> content;
    EXPECT_EQ(content, "other");
}

}  // namespace
