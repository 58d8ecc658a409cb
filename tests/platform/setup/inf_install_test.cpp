/*
 * Tests SetupCopyOEMInfA against a temporary system root whose windows/inf folder receives the
 * copies. An accepted INF is stored under the first free oemN.inf name, with an oemN.pnf compiled
 * form beside it. Copying the same INF again reuses that name. The copy flags, bad sources, a
 * buffer that is too small and a windows path that is a file each fail with their own last-error
 * code. Each failing case also checks the folder's contents, so that no partial or extra file is
 * left behind.
 */
#include "platform/setup/inf_install.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "platform/setup/inf_file.h"
#include "platform/user/messages.h"
#include "tests/platform/setup/temp_folder.h"
#include "tests/support/case_names.h"

namespace {

// A minimal INF with a Version signature, as accepted sources need; signature-less text is refused
// with ERROR_WRONG_INF_STYLE.
constexpr const char* kInf =
    "[Version]\nSignature=\"$CHICAGO$\"\n[Manufacturer]\nM=Models\n"
    "[Models]\nP=I, USB\\Vid_1234&Pid_abcd\n[I.Services]\nAddService=Velloc\n";

// Only the folder's direct entries are collected, as a set so the comparisons do not depend on
// directory order.
std::set<std::string> namesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class CopyOemInf : public testing::Test {
protected:
    // Each test starts with the source under media and an empty windows/inf folder.
    CopyOemInf() {
        setup_test::writeFile(source_, kInf);
        std::filesystem::create_directories(inf_);
    }

    // Copies with a buffer of 80 characters; the result, the last error and the returned name.
    BOOL copy(const std::filesystem::path& source, DWORD style, std::string* name, DWORD* error) {
        std::array<char, 80> buffer{};
        char* component = nullptr;
        DWORD required = 0;
        // A value seeded beforehand shows whether the call set the last error itself, for example
        // ERROR_SUCCESS on success.
        SetLastError(12345);
        const BOOL result = SetupCopyOEMInfA(source.c_str(), nullptr, SPOST_PATH, style,
                                             buffer.data(), buffer.size(), &required, &component);
        *error = GetLastError();
        *name = buffer.data();
        // The required size counts the terminating null, and the component pointer must name the
        // file part of the returned path.
        if (!name->empty()) {
            EXPECT_EQ(required, name->size() + 1);
            EXPECT_EQ(std::string(component), std::filesystem::path(*name).filename().string());
        }
        return result;
    }

    setup_test::TempFolder root_;
    // The system root is pointed at the temporary folder, so the copies land in inf_.
    setup_test::ScopedEnvironment environment_{"TAVRO_SYSTEM_ROOT", root_.path().string()};
    std::filesystem::path source_ = root_.path() / "media" / "vt316.inf";
    std::filesystem::path inf_ = root_.path() / "windows" / "inf";
};

TEST_F(CopyOemInf, CopiesAsTheFirstFreeOemNameWithItsCompiledForm) {
    // oem0 is taken by an INF and oem1 by an orphaned .pnf alone, so the copy must skip to oem2.
    setup_test::writeFile(inf_ / "oem0.inf", "[Version]\nSignature=$CHICAGO$\n");
    setup_test::writeFile(inf_ / "oem1.pnf", "an orphaned compiled form");
    std::string name;
    DWORD error = 0;
    ASSERT_TRUE(copy(source_, SP_COPY_NOOVERWRITE, &name, &error));
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(name, (inf_ / "oem2.inf").string());
    EXPECT_EQ(setup_test::readFile(inf_ / "oem2.inf"), kInf);
    const std::string compiled = setup_test::readFile(inf_ / "oem2.pnf");
    std::string original;
    // The .pnf must read back as the source's sections and record the source's path.
    const auto back = platform::setup::InfFile::loadCompiled(
        std::span(reinterpret_cast<const std::uint8_t*>(compiled.data()), compiled.size()),
        &original);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->sections(), platform::setup::InfFile::parse(kInf).sections());
    EXPECT_EQ(original, source_.string());
    // The orphaned compiled form is left untouched.
    EXPECT_EQ(setup_test::readFile(inf_ / "oem1.pnf"), "an orphaned compiled form");
    EXPECT_EQ(namesIn(inf_),
              (std::set<std::string>{"oem0.inf", "oem1.pnf", "oem2.inf", "oem2.pnf"}));
}

TEST_F(CopyOemInf, TheSameInfAgainKeepsItsName) {
    std::string first;
    std::string again;
    DWORD error = 0;
    ASSERT_TRUE(copy(source_, 0, &first, &error));
    // The second copy of identical content returns the first copy's name instead of taking oem1.
    ASSERT_TRUE(copy(source_, 0, &again, &error));
    EXPECT_EQ(again, first);
    EXPECT_EQ(error, ERROR_SUCCESS);

    std::string refused;
    // With SP_COPY_NOOVERWRITE the installed copy makes the call fail with ERROR_FILE_EXISTS, yet
    // it still reports the name.
    EXPECT_FALSE(copy(source_, SP_COPY_NOOVERWRITE, &refused, &error));
    EXPECT_EQ(error, ERROR_FILE_EXISTS);
    EXPECT_EQ(refused, first) << "the existing name is still returned";
    // Only one oem pair exists after three calls.
    EXPECT_EQ(namesIn(inf_), (std::set<std::string>{"oem0.inf", "oem0.pnf"}));
}

TEST_F(CopyOemInf, ReplaceOnlyNeedsAnInstalledCopy) {
    std::string name;
    DWORD error = 0;
    // SP_COPY_REPLACEONLY fails with ERROR_FILE_NOT_FOUND when no copy of this INF is installed
    // yet, and writes nothing.
    EXPECT_FALSE(copy(source_, SP_COPY_REPLACEONLY, &name, &error));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(namesIn(inf_).empty());
}

struct BadSourceCase {
    // A null content means the source file is not there at all.
    const char* content;  // nullptr: no file at all
    DWORD error;
};

class CopyOemInfBadSource : public CopyOemInf, public testing::WithParamInterface<BadSourceCase> {};

TEST_P(CopyOemInfBadSource, FailsAndCopiesNothing) {
    // An unrelated INF is placed in the folder to show that failures neither touch it nor add oem
    // files.
    setup_test::writeFile(inf_ / "other.inf", "[Version]\nSignature=$CHICAGO$\n");
    // The fixture's valid source is removed first, so each case controls the source completely.
    std::filesystem::remove(source_);
    if (GetParam().content != nullptr)
        setup_test::writeFile(source_, GetParam().content);
    std::string name;
    DWORD error = 0;
    EXPECT_FALSE(copy(source_, SP_COPY_NOOVERWRITE, &name, &error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(namesIn(inf_), std::set<std::string>{"other.inf"});
}

INSTANTIATE_TEST_SUITE_P(Sources, CopyOemInfBadSource,
                         testing::Values(BadSourceCase{nullptr, ERROR_FILE_NOT_FOUND},
                                         BadSourceCase{"[Strings]\nA=1\n", ERROR_WRONG_INF_STYLE},
                                         BadSourceCase{"", ERROR_WRONG_INF_STYLE}),
                         ::tests::namedBy([](const BadSourceCase& c) {
                             return c.content == nullptr ? "no file"
                                    : *c.content == 0    ? "empty file"
                                                         : c.content;
                         }));

TEST_F(CopyOemInf, ABufferTooSmallTellsTheSizeAndCopiesNothing) {
    // The buffer is pre-filled with '#' to prove that nothing is written into it on failure.
    std::vector<char> buffer(8, '#');
    DWORD required = 0;
    EXPECT_FALSE(SetupCopyOEMInfA(source_.c_str(), nullptr, SPOST_PATH, SP_COPY_NOOVERWRITE,
                                  buffer.data(), static_cast<DWORD>(buffer.size()), &required,
                                  nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The required size is that of the name the copy would have taken, oem0.inf in the empty
    // folder, plus its null.
    EXPECT_EQ(required, (inf_ / "oem0.inf").string().size() + 1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(8, '#'));
    EXPECT_TRUE(namesIn(inf_).empty());
}

TEST_F(CopyOemInf, AWindowsDirectoryThatIsNoFolderFailsWithoutAPartialFile) {
    std::filesystem::remove_all(root_.path() / "windows");
    // With "windows" made a file, the inf folder cannot exist. The call must fail with
    // ERROR_PATH_NOT_FOUND and leave that file unchanged.
    setup_test::writeFile(root_.path() / "windows", "not a folder");
    std::string name;
    DWORD error = 0;
    EXPECT_FALSE(copy(source_, SP_COPY_NOOVERWRITE, &name, &error));
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(setup_test::readFile(root_.path() / "windows"), "not a folder");
}

TEST_F(CopyOemInf, WindowsFileNamesWithBackslashesAreAccepted) {
    std::string name;
    DWORD error = 0;
    // The same source is named with a backslash before the file name, and the copy must still read
    // it.
    std::string windowsName = source_.parent_path().string() + "\\vt316.inf";
    ASSERT_TRUE(copy(windowsName, 0, &name, &error));
    EXPECT_EQ(setup_test::readFile(name), kInf);
}

}  // namespace
