/*
 * Tests IniFile on text mixing CRLF and LF line ends, ";" and "#" comments, lines before any
 * section, quoted values and a repeated section. Lookups and the name lists ignore case, and the
 * first occurrence wins. set changes the first occurrence of a key or adds the key. text() writes
 * values quoted only where reading would otherwise change them. save and load go to disk and fail
 * without leaving files.
 */
#include "platform/setup/ini_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/platform/setup/temp_folder.h"
#include "tests/support/case_names.h"

using platform::setup::IniFile;

namespace {

// Orphan comes before any section, so no lookup reaches it. A line without '=' is ignored. "bulk"
// repeats Bulk and loses to it. "[ Other ]" is trimmed. [DROVANE] repeats Drovane: its new key
// Late joins, but its VIDPID does not override the first one.
constexpr const char* kSample =
    "; a comment\n"
    "Orphan=before any section\n"
    "[Drovane]\r\n"
    "  VIDPID =  1234abcd  \r\n"
    "Bulk=\"vt316\"\n"
    "Quoted='single'\n"
    "Half=\"open\n"
    "Empty=\n"
    "# another comment\n"
    "not a key line\n"
    "bulk=second\n"
    "[ Other ]\n"
    "Key=x=y\n"
    "[DROVANE]\n"
    "Late=from a repeated section\n"
    "VIDPID=ignored\n";

struct LookupCase {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

class IniLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(IniLookup, FindsTheFirstValueWithoutRegardToCase) {
    const auto& c = GetParam();
    EXPECT_EQ(IniFile::parse(kSample).value(c.section, c.key), c.expected);
}

// "Half" keeps its lone opening quote. "Key=x=y" splits at the first '=' only. An empty section
// name finds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniLookup,
    testing::Values(
        LookupCase{"Drovane", "VIDPID", "1234abcd"}, LookupCase{"drovane", "vidpid", "1234abcd"},
        LookupCase{"Drovane", "Bulk", "vt316"}, LookupCase{"Drovane", "Quoted", "single"},
        LookupCase{"Drovane", "Half", "\"open"}, LookupCase{"Drovane", "Empty", ""},
        LookupCase{"Drovane", "not a key line", std::nullopt},
        LookupCase{"Drovane", "Late", "from a repeated section"}, LookupCase{"Other", "Key", "x=y"},
        LookupCase{"Drovane", "Orphan", std::nullopt}, LookupCase{"", "Orphan", std::nullopt},
        LookupCase{"Missing", "Key", std::nullopt}, LookupCase{"Drovane", "Missing", std::nullopt}),
    ::tests::namedBy([](const LookupCase& c) {
        return std::string(*c.section == 0 ? "no section" : c.section) + " " + c.key;
    }));

TEST(IniFile, ListsSectionsAndKeysOnceInFileOrder) {
    const IniFile ini = IniFile::parse(kSample);
    EXPECT_EQ(ini.sectionNames(), (std::vector<std::string>{"Drovane", "Other"}));
    // Keys are listed once each: the repeated bulk and VIDPID add nothing, and Late from the
    // repeated section comes last.
    EXPECT_EQ(ini.keyNames("DROVANE"),
              (std::vector<std::string>{"VIDPID", "Bulk", "Quoted", "Half", "Empty", "Late"}));
    EXPECT_TRUE(ini.keyNames("Missing").empty());
}

TEST(IniFile, SetReplacesTheFirstOccurrenceOrAddsAndTheTextReadsBack) {
    IniFile ini = IniFile::parse(kSample);
    // The lookup returns the first VIDPID, so reading back the new value shows that set changed
    // that first occurrence.
    ini.set("drovane", "vidpid", "00000000");
    ini.set("New", "Key", "value");
    const IniFile again = IniFile::parse(ini.text());
    EXPECT_EQ(again.value("Drovane", "VIDPID"), "00000000");
    EXPECT_EQ(again.value("new", "key"), "value");
    EXPECT_EQ(again.value("Other", "Key"), "x=y");
}

// Values that blanks at their ends or quotes around them would change on reading are written
// quoted; the others as they are.
TEST(IniFile, WrittenValuesReadBackUnchanged) {
    struct Case {
        std::string value;
        std::string line;
    };
    // A value is quoted when it has a blank at either end or is wrapped in one matching quote
    // pair, since reading would strip these; a lone quote or an unmatched opening quote is left
    // bare. For example, "\"quoted\"" gets a further pair, which reading removes.
    const std::vector<Case> cases = {
        {"plain", "Key=plain\n"},
        {"", "Key=\n"},
        {"in side", "Key=in side\n"},
        {"\"", "Key=\"\n"},
        {"\"half", "Key=\"half\n"},
        {" leading", "Key=\" leading\"\n"},
        {"trailing\t", "Key=\"trailing\t\"\n"},
        {"\"quoted\"", "Key=\"\"quoted\"\"\n"},
        {"'single'", "Key=\"'single'\"\n"},
        {"\"\"", "Key=\"\"\"\"\n"},
    };
    for (const auto& c : cases) {
        IniFile ini;
        ini.set("S", "Key", c.value);
        EXPECT_EQ(ini.text(), "[S]\n" + c.line);
        EXPECT_EQ(IniFile::parse(ini.text()).value("S", "Key"), c.value);
    }
}

TEST(IniFile, SaveWritesTheWholeFileAndLoadReadsIt) {
    setup_test::TempFolder folder;
    const auto path = folder.path() / "SetupMP3.ini";
    // A missing file gives nullopt rather than an empty profile.
    EXPECT_FALSE(IniFile::load(path).has_value()) << "an absent file";
    IniFile ini;
    ini.set("Drovane", "Bulk", "velloc");
    ini.save(path);
    const auto loaded = IniFile::load(path);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->value("Drovane", "Bulk"), "velloc");
    // Exactly one entry must be left in the folder, so no temporary file from saving remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left beside it";
    EXPECT_FALSE(IniFile::load(folder.path()).has_value()) << "a folder is not a profile";
}

TEST(IniFile, SaveIntoAMissingFolderThrowsAndLeavesNothing) {
    setup_test::TempFolder folder;
    // Saving into a missing folder throws std::system_error, and the test folder stays empty.
    EXPECT_THROW(IniFile{}.save(folder.path() / "missing" / "x.ini"), std::system_error);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
