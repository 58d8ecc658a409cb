// The PC list's filter rules, typed patterns, size texts, the mount table reading and the
// conversion of dialog units.
#include <gtest/gtest.h>

#include <sstream>

#include "app/res/templates.h"
#include "app/ui/mounts.h"
#include "app/ui/pc_filter.h"
#include "tests/support/case_names.h"

namespace ui {
namespace {

// One listing case: the filter chosen, the file name tested and whether that file must appear in
// the list.
struct FilterCase {
    int filterIndex;
    const char* name;
    const char* typed;  // the typed filter text (filter index 6)
    bool listed;
};

class FilterRules : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterRules, ListsByExactCaseExtension) {
    const auto& c = GetParam();
    std::string pattern;
    // Only the typed-pattern filter takes a pattern. It is parsed first, so the match sees what
    // typedPattern returns, such as ".ogg" from "*.ogg", not the raw text.
    if (c.filterIndex == kTypedPattern) {
        const auto typed = typedPattern(c.typed);
        ASSERT_TRUE(typed.has_value());
        pattern = *typed;
    }
    // The streamed name labels a failing case, since many rows share a filter index.
    EXPECT_EQ(listedByFilter(c.filterIndex, extensionWithDot(c.name), pattern), c.listed) << c.name;
}

// The extension after the last dot is matched in exact case. "song.MP2" and "song.mp3" are listed
// and "song.Mp3" is not; "song.mp3.txt" is judged by ".txt", "wav" has no extension, and "*.*"
// lists even "no-dot".
INSTANTIATE_TEST_SUITE_P(Cases, FilterRules,
                         ::testing::Values(FilterCase{kAllFiles, "README", "", true},
                                           FilterCase{kMusicFiles, "song.MP2", "", true},
                                           FilterCase{kMusicFiles, "song.Mp3", "", false},
                                           FilterCase{kMusicFiles, "song.mp3", "", true},
                                           FilterCase{kMusicFiles, "song.mp3.txt", "", false},
                                           FilterCase{kRecordings, "voice.REC", "", true},
                                           FilterCase{kRecordings, "voice.Rec", "", false},
                                           FilterCase{kWaveFiles, "a.WAV", "", true},
                                           FilterCase{kWaveFiles, "wav", "", false},
                                           FilterCase{kTypedPattern, "x.ogg", "*.ogg", true},
                                           FilterCase{kTypedPattern, "x.OGG", "*.ogg", false},
                                           FilterCase{kTypedPattern, "x.WAV", "*.WAV", true},
                                           FilterCase{kTypedPattern, "x.wav", "*.WAV", false},
                                           FilterCase{kTypedPattern, "no-dot", "*.*", true}),
                         ::tests::namedBy([](const FilterCase& c) {
                             // Names join the filter index, file name and typed text, so rows that
                             // differ only in the pattern still get distinct names.
                             return "filter " + std::to_string(c.filterIndex) + " " + c.name + " " +
                                    c.typed;
                         }));

// Only one star followed by the text's one dot is accepted. Anything before the star, a second dot
// or star, a missing dot or an empty text gives no value.
TEST(TypedPattern, NeedsStarThenTheOnlyDot) {
    EXPECT_EQ(typedPattern("*.ogg"), std::optional<std::string>(".ogg"));
    EXPECT_EQ(typedPattern("*.*"), std::optional<std::string>(".*"));
    for (const char* ignored : {"a*.mp3", "*.tar.gz", "mp3", "", "*mp3", "**.mp3"})
        EXPECT_FALSE(typedPattern(ignored).has_value()) << ignored;
}

TEST(SizeText, KibibytesWithTwoDecimalsOfTheLow32Bits) {
    EXPECT_EQ(sizeText(1536), "1.50KB");
    EXPECT_EQ(sizeText(0), "0.00KB");
    EXPECT_EQ(sizeText(1023), "1.00KB");
    EXPECT_EQ(sizeText((std::uint64_t{1} << 32) + 2048), "2.00KB");
}

TEST(Mounts, RootAndDiskMountsOnlyEachOnceEndingInSlash) {
    // The table is in the /proc/mounts layout (device, mount point, type, options), where a space
    // in a mount point is written as \040.
    std::istringstream table(
        "overlay / overlay rw 0 0\n"
        "proc /proc proc rw 0 0\n"
        "sysfs /sys sysfs rw 0 0\n"
        "tmpfs /dev tmpfs rw 0 0\n"
        "/dev/sda1 /etc/hosts ext4 rw 0 0\n"
        "/dev/sda1 /tmp ext4 rw 0 0\n"
        "/dev/sda1 /tmp ext4 rw 0 0\n"
        "tmpfs /run tmpfs rw 0 0\n"
        "/dev/sdb1 /run/media/no\\040such vfat rw 0 0\n"
        "/dev/sdc1 /boot/efi vfat rw 0 0\n");
    // Only the root and /tmp pass, /tmp once despite its repeated row, each ending in a slash. The
    // pseudo file systems, the /etc/hosts mount, the escaped path and /boot/efi are all left out.
    EXPECT_EQ(browsableMounts(table), (std::vector<std::string>{"/", "/tmp/"}));
}

TEST(DialogUnits, ConvertWithTheFontsBaseUnits) {
    // A font of average width 6 and height 13 (the platform's small dialog font).
    const res::BaseUnits base{6, 13};
    // The dialog's size is given in dialog units, and the expected pixels pin the conversion,
    // rounding included, for these base units.
    const auto pixels =
        res::toPixels({0, 0, res::kMainDialog.width, res::kMainDialog.height}, base);
    EXPECT_EQ(pixels.width, 630);
    EXPECT_EQ(pixels.height, 431);
    const auto* tree = res::findControl(res::kMainDialog, res::kFolderTree);
    // The assertion stops the test before tree is dereferenced if no control carries the id.
    ASSERT_NE(tree, nullptr);
    const auto treePixels = res::toPixels(tree->rect, base);
    EXPECT_EQ(treePixels.x, 12);
    EXPECT_EQ(treePixels.y, 42);
    EXPECT_EQ(treePixels.width, 245);
    EXPECT_EQ(treePixels.height, 167);
}

TEST(Templates, EveryControlOfTheMainWindowOnce) {
    std::vector<int> ids;
    // Controls with kNoId are skipped. Sorting makes the check independent of template order, and
    // a duplicate id would show as a repeated entry.
    for (const auto& control : res::kMainDialog.controls)
        if (control.id != res::kNoId)
            ids.push_back(control.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009,
                                     1010, 1011, 1012, 1013, 1023}));
    // The caption is compared with its leading spaces, so a change in padding fails here.
    EXPECT_EQ(res::kWaitDialog.caption, "        Please Waiting...");
}

}  // namespace
}  // namespace ui
