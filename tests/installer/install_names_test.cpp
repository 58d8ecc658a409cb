/*
 * Checks the installer's naming helpers against literal inputs and exact expected strings, so
 * spelling, separators and case are all pinned. The helpers cover the folder holding an
 * executable, a USB hardware id built from an eight-character string, backslash-joined inf paths,
 * the compiled name of an inf, and the test for a plain base name.
 */
#include "installer/install_names.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct DirectoryCase {
    const char* executable;
    std::optional<std::string> directory;
};

class OwnDirectory : public testing::TestWithParam<DirectoryCase> {};

TEST_P(OwnDirectory, IsTheFolderOfTheExecutable) {
    EXPECT_EQ(drovane::ownDirectory(GetParam().executable), GetParam().directory);
}

// Both separators are accepted. "/x" has a separator with nothing before it and gives an empty
// folder, while "Drovane" has no separator and gives no folder at all.
INSTANTIATE_TEST_SUITE_P(
    Paths, OwnDirectory,
    testing::Values(DirectoryCase{"C:\\Product\\Drovane.exe", "C:\\Product"},
                    DirectoryCase{"/opt/tavro/bin/Drovane", "/opt/tavro/bin"},
                    DirectoryCase{"/opt/tavro/bin/a-much-longer-name", "/opt/tavro/bin"},
                    DirectoryCase{"/x", ""}, DirectoryCase{"Drovane", std::nullopt}),
    ::tests::namedBy([](const DirectoryCase& c) { return c.executable; }));

TEST(InstallNames, TheHardwareIdTakesFourAndFourCharactersAsWritten) {
    EXPECT_EQ(drovane::hardwareIdOf("00000000"), "USB\\Vid_0000&Pid_0000");
    EXPECT_EQ(drovane::hardwareIdOf("1234abcd"), "USB\\Vid_1234&Pid_abcd");
    EXPECT_EQ(drovane::hardwareIdOf("1234ABCD"), "USB\\Vid_1234&Pid_ABCD");
    // Too short an input is not padded: the split stays at four characters, so "12" leaves the Pid
    // part empty.
    EXPECT_EQ(drovane::hardwareIdOf("12"), "USB\\Vid_12&Pid_");
}

TEST(InstallNames, PathsJoinWithBackslashes) {
    EXPECT_EQ(drovane::sourceInfPath("/opt/bin", "vt316"), "/opt/bin\\vt316.inf");
    EXPECT_EQ(drovane::installedPath("/root/windows", "vt316", "pnf"),
              "/root/windows\\inf\\vt316.pnf");
    EXPECT_EQ(drovane::compiledNameOf("/root/windows/inf/oem12.inf"),
              "/root/windows/inf/oem12.pnf");
}

TEST(InstallNames, OnlyAPlainNameMayNameTheInf) {
    for (const char* good : {"vt316", "Velloc", "a.b"})
        EXPECT_TRUE(drovane::isPlainBaseName(good)) << good;
    // Empty names, dot names, any separator and a drive colon are refused.
    for (const char* bad : {"", ".", "..", "..\\..\\x", "a/b", "C:x"})
        EXPECT_FALSE(drovane::isPlainBaseName(bad)) << bad;
}

}  // namespace
