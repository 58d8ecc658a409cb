// The status and directory listing through the real driver: rows, colours, status texts and the
// TransferContext fields, for present, absent and unformatted media.
#include <cstring>

#include "app/device/message_texts.h"
#include "platform/machine/player_folders.h"
#include "tests/app/device/device_fixture.h"
#include "tests/support/case_names.h"

namespace device::test {
namespace {

namespace fs = std::filesystem;
using player::Medium;
using player::test::quoted;
using player::test::runTool;

// freeBytes gives the figure mdir prints before " bytes free"; the tests compare the listing's
// free memory against it.
class Listing : public DeviceTest {
protected:
    // The free bytes that mtools reports for a medium.
    std::uint64_t freeBytes(Medium medium) {
        const auto result = runTool("mdir -i " + quoted(image(medium)) + " ::");
        const auto end = result.output.find(" bytes free");
        EXPECT_NE(end, std::string::npos) << result.output;
        std::string digits;
        // Walking back from " bytes free" over digits and spaces, it keeps only the digits, so
        // digit groups split by spaces join into one number; the walk stops at the first other
        // character.
        for (auto at = end; at > 0 && std::strchr("0123456789 ", result.output[at - 1]); --at)
            if (result.output[at - 1] != ' ')
                digits.insert(digits.begin(), result.output[at - 1]);
        return std::stoull(digits);
    }
};

TEST_F(Listing, AFlashWithThreeFilesGivesThreeRedRowsAndItsFreeMemory) {
    // Mixed-case names get long-name entries, which the player lists in the PC's form.
    putOnPlayer("Song.mp3", patternBytes(1536, 1));
    putOnPlayer("Talk.rec", patternBytes(0, 2));
    putOnPlayer("recording01.wav", patternBytes(5000, 3));
    boot();
    list(kFlash);
    ASSERT_EQ(view_.rows.size(), 3u);
    EXPECT_EQ(view_.rows[0].name, "Song.mp3");
    EXPECT_EQ(view_.rows[0].type, "mp3");
    // 1536 bytes are 1536 / 1024 = 1.5 KB, shown with two decimals; the empty Talk.rec shows
    // 0.00KB.
    EXPECT_EQ(view_.rows[0].sizeText, "1.50KB");
    EXPECT_EQ(view_.rows[1].name, "Talk.rec");
    EXPECT_EQ(view_.rows[1].sizeText, "0.00KB");
    EXPECT_EQ(view_.rows[2].name, "recording01.wav");
    EXPECT_EQ(view_.colour, kFlashListColour);
    const std::uint64_t free = freeBytes(Medium::flash);
    // The free memory and the status text both carry mdir's figure, the text after "Flash Free
    // Mem:" and two spaces.
    EXPECT_EQ(context_.freeMemory[kFlash], free);
    EXPECT_EQ(view_.statusText, "Flash Free Mem:  " + std::to_string(free) + " Bytes");
    EXPECT_EQ(context_.entryCount[kFlash], 3u);
    EXPECT_EQ(context_.listedCount[kFlash], 3);
    // Flags are indexed by medium number and the flash is 1; here only the flash's flag is set.
    EXPECT_EQ(context_.mediumPresent, (std::array<std::uint8_t, 4>{0, 1, 0, 0}));
    EXPECT_EQ(context_.currentMediumReady, 1);
    // entrySize reads the stored entry, so the third file's 5000 bytes come back exact rather than
    // as a KB text.
    EXPECT_EQ(entrySize(context_.entries[kFlash][2]), 5000u);
    EXPECT_TRUE(boxTexts().empty());
}

// One card slot: the medium image it lives in, its medium number, the list colour and the status
// prefix before the free bytes.
struct CardCase {
    Medium slot;
    int medium;
    std::uint32_t colour;
    const char* freeText;
};

class CardListing : public Listing, public ::testing::WithParamInterface<CardCase> {};

TEST_P(CardListing, AnInsertedCardShowsInItsColourWithItsFreeMemory) {
    const CardCase& card = GetParam();
    // The last argument false gives the card a file system; the unformatted-card test passes true
    // and gets the DOS-error box instead.
    platform::machine::insertCard(machine_.root(), "p1", card.slot, 8, false);
    putOnPlayer("Card.mp3", patternBytes(700, 4), card.slot);
    boot();
    list(card.medium);
    ASSERT_EQ(view_.rows.size(), 1u);
    EXPECT_EQ(view_.rows[0].name, "Card.mp3");
    EXPECT_EQ(view_.colour, card.colour);
    EXPECT_EQ(view_.statusText,
              std::string(card.freeText) + std::to_string(freeBytes(card.slot)) + " Bytes");
    std::array<std::uint8_t, 4> present{};
    // Listing a card sets only that card's flag: the flash's stays 0 even though the flash is
    // there.
    present[static_cast<std::size_t>(card.medium)] = 1;
    EXPECT_EQ(context_.mediumPresent, present);
    EXPECT_EQ(context_.currentMediumReady, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, CardListing,
    ::testing::Values(CardCase{Medium::smc, kSmc, kSmcListColour, " SMC Free Mem:  "},
                      CardCase{Medium::mmc, kMmc, kMmcListColour, " MMC Free Mem:  "}),
    ::tests::namedBy([](const CardCase& c) { return c.freeText; }));

TEST_F(Listing, AnAbsentCardShowsNoRowsButTheFlashIsStillRecorded) {
    putOnPlayer("Song.mp3", patternBytes(100, 1));
    boot();
    list(kFlash);
    // The second listing is of the SMC slot, which has no card: it clears the flash's rows,
    // leaving none, and the current medium is not ready.
    list(kSmc);
    EXPECT_TRUE(view_.rows.empty());
    EXPECT_EQ(view_.statusText, text::kNoSmcCard);
    EXPECT_EQ(context_.currentMediumReady, 0);
    // The flash reported all the same.
    EXPECT_EQ(context_.entryCount[kFlash], 1u);
    EXPECT_EQ(context_.listedCount[kFlash], 1);
    EXPECT_EQ(context_.freeMemory[kFlash], freeBytes(Medium::flash));
    // The flags are those of the last listing in which the current medium reported.
    EXPECT_EQ(context_.mediumPresent, (std::array<std::uint8_t, 4>{0, 1, 0, 0}));
}

TEST_F(Listing, AMediumWithoutAFileSystemAsksForAFormat) {
    // The true argument inserts the card without a file system.
    platform::machine::insertCard(machine_.root(), "p1", Medium::mmc, 8, true);
    boot();
    list(kMmc);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kMmcDosError});
    EXPECT_TRUE(view_.rows.empty());
    // The card answered, so the medium counts as ready even though it cannot be listed.
    EXPECT_EQ(context_.currentMediumReady, 1);
}

TEST_F(Listing, EveryOneOf500EntriesIsKeptAndShown) {
    for (int i = 0; i < 500; ++i)
        putOnPlayer("Fi" + std::to_string(i) + ".mp3", patternBytes(10, static_cast<unsigned>(i)));
    boot();
    list(kFlash);
    ASSERT_EQ(view_.rows.size(), 500u);
    // Rows are 0-based, so rows[63] is the 64th file; the view and the stored entries agree up to
    // the last, Fi499.mp3.
    EXPECT_EQ(view_.rows[63].name, "Fi63.mp3");
    EXPECT_EQ(view_.rows[499].name, "Fi499.mp3");
    EXPECT_EQ(context_.entryCount[kFlash], 500u);
    EXPECT_EQ(context_.listedCount[kFlash], 500);
    EXPECT_EQ(formatDeviceRow(context_.entries[kFlash][499]).name, "Fi499.mp3");
}

TEST_F(Listing, DeletedEntriesTakeNoPosition) {
    putOnPlayer("One.mp3", patternBytes(10, 1));
    putOnPlayer("Two.mp3", patternBytes(20, 2));
    putOnPlayer("Three.mp3", patternBytes(30, 3));
    // mdel deletes Two.mp3, between the other two, before the boot, so the player's directory
    // holds a deleted entry among live ones.
    ASSERT_EQ(runTool("mdel -i " + quoted(image()) + " ::Two.mp3").status, 0);
    boot();
    list(kFlash);
    ASSERT_EQ(view_.rows.size(), 2u);
    EXPECT_EQ(view_.rows[1].name, "Three.mp3");
    // Three.mp3 sits at index 1 both in the rows and in the stored entries, so the deleted slot is
    // skipped rather than kept as a gap.
    EXPECT_EQ(entrySize(context_.entries[kFlash][1]), 30u);
}

TEST_F(Listing, AFailedStatusCommandMarksTheLastFileBroken) {
    putOnPlayer("Song.mp3", patternBytes(10, 1));
    boot();
    list(kFlash);
    // The name set here is the one marked broken when the next listing fails.
    context_.currentDeviceFile = "Song.mp3";
    // The fault is set only after the first listing, so only the second one meets the failing
    // command.
    setFaults({.failCommandIndex = 15});
    list(kFlash);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kIoctlFailedConnectCard});
    EXPECT_EQ(context_.brokenFiles, std::vector<std::string>{"Song.mp3"});
    EXPECT_TRUE(context_.isBroken("Song.mp3"));
    EXPECT_EQ(context_.currentMediumReady, 1);
    // The failed listing clears the rows, yet the medium stays marked ready.
    EXPECT_TRUE(view_.rows.empty());
}

TEST_F(Listing, WithoutADriverThePlayerCannotBeReached) {
    // Removing the driver's .inf before the boot leaves the player without its driver, so the in
    // pipe cannot be opened.
    fs::remove(machine_.root() / "windows" / "inf" / "Velloc.inf");
    boot();
    list(kFlash);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kInPipeOpenError});
    EXPECT_EQ(view_.statusText, text::kFailToConnect);
}

struct RowCase {
    const char* label;
    const char* entry26;  // bytes 0 to 25, '~' for NUL
    std::uint32_t size;
    const char* name;
    const char* type;
    const char* sizeText;
};

class RowFormat : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowFormat, ShowsNameTypeAndSize) {
    // Every case must spell exactly 26 bytes, or the entry built below would be misaligned.
    ASSERT_EQ(std::strlen(GetParam().entry26), 26u);
    DirectoryEntry entry{};
    for (std::size_t i = 0; i < 26; ++i)
        entry[i] =
            GetParam().entry26[i] == '~' ? 0 : static_cast<std::uint8_t>(GetParam().entry26[i]);
    // The size is written little-endian into bytes 28 to 31; bytes 26 and 27 stay zero.
    for (std::size_t i = 0; i < 4; ++i)
        entry[28 + i] = static_cast<std::uint8_t>(GetParam().size >> (8 * i));
    const DeviceRow row = formatDeviceRow(entry);
    EXPECT_EQ(row.name, GetParam().name);
    EXPECT_EQ(row.type, GetParam().type);
    EXPECT_EQ(row.sizeText, GetParam().sizeText);
}

INSTANTIATE_TEST_SUITE_P(Entries, RowFormat,
                         ::testing::Values(RowCase{"WrittenByTheDownload",
                                                   "song~   mp3              ~", 1536, "song.mp3",
                                                   "mp3", "1.50KB"},
                                           RowCase{"LongName", "recordinwavg01~          ~", 0,
                                                   "recording01.wav", "wav", "0.00KB"},
                                           RowCase{"StandardFat", "REC001  REC ~~~~~~~~~~~~~~",
                                                   1024, "REC001   .REC", "REC", "1.00KB"},
                                           RowCase{"NoExtension", "README~                  ~", 10,
                                                   "README    ", "   ", "0.01KB"},
                                           RowCase{"NoNul", "ABCDEFGHXYZIJKLMNOPQRSTUVW", 1,
                                                   "ABCDEFGHIJKLMNOPQRSTUVW", "XYZ", "0.00KB"}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

}  // namespace
}  // namespace device::test
