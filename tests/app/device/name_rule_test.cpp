// The one rule for names, checked at both ends in-process: the entry the host's download writes
// for a PC file name, the name the emulated player stores from that entry, the entry its listing
// sends back, and the name the host lists it under.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "app/device/device_listing.h"
#include "app/device/jobs.h"
#include "app/device/player_names.h"
#include "player/long_name.h"
#include "player/pc_entry.h"
#include "tests/support/case_names.h"

namespace device {
namespace {

using namespace std::string_view_literals;

DirectoryEntry hostEntryFor(std::string_view pcName) {
    const auto sector = directorySectorFor(*playerNameOf(pcName), 1234);
    DirectoryEntry entry{};
    std::copy_n(sector.begin(), entry.size(), entry.begin());
    return entry;
}

// The name the emulated player stores from the host's entry and the listed name of the entry
// its listing then sends, or nothing when the player refuses the entry.
std::optional<std::string> listedAfterThePlayer(const DirectoryEntry& written) {
    const auto stored = player::decodeWrittenEntry(written);
    if (!stored)
        return std::nullopt;
    EXPECT_EQ(stored->size, 1234u);
    const auto shown = player::listingEntry(player::widenName(stored->name), 7, stored->size);
    if (!shown)
        return std::nullopt;
    DirectoryEntry listed{};
    std::copy(shown->begin(), shown->end(), listed.begin());
    EXPECT_EQ(pcNameOf(stored->name), listedNameOf(listed))
        << "the player stored one name and lists another";
    return listedNameOf(listed);
}

struct NameCase {
    std::string_view pcName;
    // Bytes 0 to 25 of the entry the download writes; empty when the name is refused.
    std::string_view entryBytes;
    std::string_view listed;
};

const NameCase kNameCases[] = {
    {"a.mp3", "a\0      mp3              \0"sv, "a.mp3"},
    {"track001.mp3", "track001mp3              \0"sv, "track001.mp3"},
    {"Song One.mp3", "Song Onemp3              \0"sv, "Song One.mp3"},
    {"TRACK001.MP3", "TRACK001MP3              \0"sv, "TRACK001.MP3"},
    {"LongRecordingName.wav", "LongRecowavrdingName\0    \0"sv, "LongRecordingName.wav"},
    {"abcdefghijklmnopqrstuv.mp3", "abcdefghmp3ijklmnopqrstuv\0"sv, "abcdefghijklmnopqrstuv.mp3"},
    {"name .mp3", "name \0  mp3              \0"sv, "name.mp3"},
    {"x.mpeg", "x\0      mpeg             \0"sv, "x.mpeg"},
    {"x.y.mp3", "x.y\0    mp3              \0"sv, "x.y.mp3"},
    {"README", "README\0                  \0"sv, "README"},
    {"abcdefgh", "abcdefgh                 \0"sv, "abcdefgh"},
    {"trailing.", "trailing                 \0"sv, "trailing"},
    {"caf\u00e9.mp3", "caf\xe9\0   mp3              \0"sv, "caf\u00e9.mp3"},
    {"\u00c9t\u00e9 2024.mp3", "\xc9t\xe9 2024mp3              \0"sv, "\u00c9t\u00e9 2024.mp3"},
    // Refused before anything is sent.
    {"abcdefghijklmnopqrstuvw.mp3", "", ""},
    {"abcdefgh.mpeg", "", ""},
    {"longname1.mpeg", "", ""},
    {".hidden", "", ""},
    {"\u00e5sa.mp3", "", ""},
    {"...", "", ""},
    {"a.b c", "", ""},
    {"a:b.mp3", "", ""},
    {"\u4e2d.mp3", "", ""},
    {"tab\there.mp3", "", ""},
};

class NameRule : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameRule, HostAndPlayerAgreeOnTheListedName) {
    const NameCase& c = GetParam();
    const auto stored = storedNameOf(c.pcName);
    if (c.entryBytes.empty()) {
        EXPECT_FALSE(stored) << "stored as " << stored.value_or("");
        return;
    }
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, c.listed);
    const DirectoryEntry entry = hostEntryFor(c.pcName);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(entry.data()), c.entryBytes.size()),
              c.entryBytes);
    EXPECT_EQ(listedAfterThePlayer(entry).value_or("(refused by the player)"), c.listed);
}

INSTANTIATE_TEST_SUITE_P(Names, NameRule, ::testing::ValuesIn(kNameCases),
                         tests::namedBy([](const NameCase& c) {
                             return std::string(c.entryBytes.empty() ? "refused " : "") +
                                    printableName(c.pcName);
                         }));

// Every base length with every extension length: the host refuses exactly what the entry cannot
// carry, and what it sends the player stores and lists under the name the host expects.
TEST(NameRuleLengths, EveryBaseAndExtensionLength) {
    constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
    for (std::size_t base = 1; base <= 24; ++base)
        for (std::size_t extension = 0; extension <= 6; ++extension) {
            std::string name(kLetters.substr(0, base));
            if (extension > 0)
                name += "." + std::string(kLetters.substr(26 - extension));
            const bool fits = base <= 22 && (extension <= 3 || (base < 8 && 8 + extension <= 25));
            const auto stored = storedNameOf(name);
            EXPECT_EQ(stored.has_value(), fits) << name;
            if (stored) {
                EXPECT_EQ(*stored, name);
                EXPECT_EQ(listedAfterThePlayer(hostEntryFor(name)).value_or("(refused)"), name);
            }
        }
}

TEST(NameRuleCase, CaseVariantsAreOneFileToThePlayer) {
    EXPECT_TRUE(sameListedName("TRACK001.MP3", "track001.mp3"));
    EXPECT_TRUE(sameListedName("\u00c9T\u00c9.mp3", "\u00e9t\u00e9.MP3"));
    EXPECT_FALSE(sameListedName("track001.mp3", "track002.mp3"));
    EXPECT_FALSE(sameListedName("name.mp3", "name .mp3"));
}

// An entry that another program wrote in 8.3 form: the window shows its padding as the listing
// rule builds the label, the listed name leaves it out; the attribute, times and dates in bytes
// 11 to 25 are no part of the name.
TEST(NameRuleForeignEntry, PaddingIsNoPartOfTheListedName) {
    struct Foreign {
        std::string_view bytes;  // 0 to 25
        std::string_view listed;
    };
    const Foreign foreign[] = {
        {"REAL1   MP3\x20\0\0\0\0\0\0\0\0\0\0\0\0\x21\x5c"sv, "REAL1.MP3"},
        {"REC001  REC\x20\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv, "REC001.REC"},
        {"NOEXT      \x01\x08\0\0\0\0\0\0\0\0\0\0\0\0\0"sv, "NOEXT"},
        {"EIGHTCHRTXT\0\0\0\0\0\0\0\0\0\0\0\0\0\x21\x5c"sv, "EIGHTCHR.TXT"},
    };
    for (const auto& f : foreign) {
        DirectoryEntry entry{};
        std::copy(f.bytes.begin(), f.bytes.end(), entry.begin());
        entry[26] = 2;
        EXPECT_EQ(listedNameOf(entry), f.listed);
        EXPECT_EQ(formatDeviceRow(entry).listedName, f.listed);
    }
    DirectoryEntry real1{};
    std::copy(foreign[0].bytes.begin(), foreign[0].bytes.end(), real1.begin());
    EXPECT_EQ(formatDeviceRow(real1).name, "REAL1    .MP3");
}

}  // namespace
}  // namespace device
