// The FAT code on its own: formats checked by fsck.fat and mtools, images made by mkfs.fat
// read back, short and long names, and the PC's entry form.
#include <gtest/gtest.h>

#include "player/block_device.h"
#include "player/fat_format.h"
#include "player/fat_volume.h"
#include "player/listing.h"
#include "player/long_name.h"
#include "player/pc_entry.h"
#include "player/player_folder.h"
#include "player/root_directory.h"
#include "tests/player/player_harness.h"
#include "tests/support/case_names.h"

namespace player::test {
namespace {

namespace fs = std::filesystem;

struct LayoutCase {
    std::uint32_t sizeMiB;
    FatType type;
};

class FormatLayout : public ::testing::TestWithParam<LayoutCase> {};

// Formats a medium of the case's size, then checks it four ways: fsck.fat exits with 0, our mount
// reads the expected FAT type, every cluster of the fresh volume is free, and both minfo and
// fsck.fat's summary agree with our type and cluster count.
TEST_P(FormatLayout, ImagesAreCleanAndMtoolsAgreesOnTypeAndSpace) {
    TempMachine machine;
    fs::path image = machine.root() / "m.img";
    createMediumImage(image, GetParam().sizeMiB, false);
    ToolResult check = checkImage(image);
    EXPECT_EQ(check.status, 0) << check.output;

    ImageFile file(image);
    auto volume = FatVolume::mount(file);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->geometry().type, GetParam().type);
    // On a fresh format no cluster is in use, so the free count must equal the geometry's whole
    // cluster count.
    EXPECT_EQ(volume->freeClusterCount(), volume->geometry().clusterCount);
    ToolResult info = runTool("minfo -i " + quoted(image) + " ::");
    EXPECT_NE(info.output.find(GetParam().type == FatType::fat12 ? "FAT12" : "FAT16"),
              std::string::npos)
        << info.output;
    // fsck.fat's summary "0 files, 0/N clusters" names the same cluster count.
    EXPECT_NE(
        check.output.find("0/" + std::to_string(volume->geometry().clusterCount) + " clusters"),
        std::string::npos)
        << check.output;
}

// The sizes put 15 MiB on FAT12 and 16 MiB on FAT16, so the change of type is checked on both
// sides of the boundary, with the smallest and largest media at the ends.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatLayout,
    ::testing::Values(LayoutCase{1, FatType::fat12}, LayoutCase{8, FatType::fat12},
                      LayoutCase{15, FatType::fat12}, LayoutCase{16, FatType::fat16},
                      LayoutCase{128, FatType::fat16}, LayoutCase{1024, FatType::fat16}),
    ::tests::namedBy([](const LayoutCase& c) { return std::to_string(c.sizeMiB) + " MiB"; }));

// formatLayout takes a sector count and gives no layout when the medium cannot hold the fixed
// areas or is beyond what a layout can address.
TEST(FatFormat, TooSmallOrTooLargeMediaHaveNoLayout) {
    EXPECT_FALSE(formatLayout(16));  // the root directory alone needs 32 sectors
    EXPECT_FALSE(formatLayout(0xFFFFFFFF));
    EXPECT_TRUE(formatLayout(2048));
}

class ReferenceImage : public ::testing::TestWithParam<const char*> {};

// The image is made by mkfs.fat, whose size argument counts 1 KiB blocks (20480 gives 20 MiB), and
// the file is put there by mcopy, so our mount must read layouts and chains it did not write
// itself.
TEST_P(ReferenceImage, VolumesMadeByMkfsAreReadAndWritten) {
    TempMachine machine;
    fs::path image = machine.root() / "ref.img";
    ASSERT_EQ(
        runTool(std::string("mkfs.fat -C ") + GetParam() + " " + quoted(image) + " 20480").status,
        0);
    fs::path source = machine.root() / "in.bin";
    writeFileBytes(source, patternBytes(30000, 5));
    ASSERT_EQ(runTool("mcopy -i " + quoted(image) + " " + quoted(source) + " ::FIRST.BIN").status,
              0);

    ImageFile file(image);
    auto volume = FatVolume::mount(file);
    ASSERT_TRUE(volume);
    auto files = listedFiles(*volume);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(narrowName(files[0].name()), "FIRST.BIN");
    auto chain = volume->chain(files[0].firstCluster());
    ASSERT_TRUE(chain);
    // The chain is read in whole clusters, so the tail of the last cluster lies past the file's
    // 30000 bytes and is cut off at the resize below.
    std::vector<std::uint8_t> read;
    std::vector<std::uint8_t> cluster(volume->geometry().clusterBytes());
    for (auto c : *chain) {
        volume->readCluster(c, cluster);
        read.insert(read.end(), cluster.begin(), cluster.end());
    }
    read.resize(30000);
    EXPECT_EQ(read, patternBytes(30000, 5));

    // Deleting through our code leaves what mtools and fsck.fat accept.
    markDeleted(*volume, files[0]);
    volume->freeChain(*chain);
    volume->flush();
    ToolResult check = checkImage(image);
    EXPECT_EQ(check.status, 0) << check.output;
    // After freeing the file's only chain, the volume is back to all clusters free.
    EXPECT_EQ(volume->freeClusterCount(), volume->geometry().clusterCount);
}

INSTANTIATE_TEST_SUITE_P(Types, ReferenceImage, ::testing::Values("-F 12", "-F 16"),
                         ::tests::namedBy([](const char* options) { return options; }));

// Each case spoils one field of the boot sector: offset 510 is the boot signature, 12 the high
// byte of the sector size, 13 sectors per cluster, 16 the FAT count, and 20 the high byte of the
// 16-bit total sector count, which 0xFF lifts past the 2 MiB image.
TEST(FatVolume, DamagedOrForeignVolumesAreNotUsable) {
    TempMachine machine;
    fs::path image = machine.root() / "d.img";
    createMediumImage(image, 2, false);
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
    };
    const std::vector<Case> cases{{"no boot signature", 510, 0},
                                  {"sector size 1024", 12, 4},
                                  {"no sectors per cluster", 13, 0},
                                  {"three sectors per cluster", 13, 3},
                                  {"no FAT", 16, 0},
                                  {"larger than the device", 20, 0xFF}};
    // Every case starts again from the untouched image, so each mount fails on its own spoiled
    // field alone.
    auto original = readFileBytes(image);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto spoiled = original;
        spoiled[c.offset] = c.value;
        writeFileBytes(image, spoiled);
        ImageFile file(image);
        EXPECT_FALSE(FatVolume::mount(file));
    }
}

// Another device may give the root directory an entry count that fills no whole number of
// sectors; the listing then ends in a partial sector, sent in full with its unused part zero.
TEST(Listing, RootOfPartialSectorsIsSentWhole) {
    TempMachine machine;
    fs::path image = machine.root() / "r.img";
    createMediumImage(image, 1, false);
    auto bytes = readFileBytes(image);
    // Bytes 17 and 18 hold the root entry count; 17 entries of 32 bytes are 544 bytes, one full
    // sector and 32 bytes of a second.
    bytes[17] = 17;  // root entries, low byte
    bytes[18] = 0;
    writeFileBytes(image, bytes);
    ImageFile file(image);
    auto volume = FatVolume::mount(file);
    ASSERT_TRUE(volume);
    ASSERT_EQ(volume->rootSlotCount(), 17u);
    // Slots 0 to 15 fill the first sector and are all marked deleted, so the one live file is slot
    // 16, the first entry of the partial sector.
    for (std::size_t i = 0; i < 16; ++i)
        volume->rootSlot(i)[0] = kDeletedMark;
    const std::string name = "LAST    MP3";
    std::copy(name.begin(), name.end(), volume->rootSlot(16).begin());
    volume->rootSlot(16)[11] = attribute::archive;

    ASSERT_EQ(listedFiles(*volume).size(), 1u);
    const auto sectors = directorySectors(*volume);
    // Two sectors are sent: the first holds no listed entry, the second holds LAST.MP3 at its
    // start and zeros in the 480 bytes the root does not have.
    ASSERT_EQ(sectors.size(), 1024u);
    EXPECT_TRUE(std::equal(name.begin(), name.end(), sectors.begin() + 512));
    EXPECT_EQ(sectors[512 + 26], 0xFF) << "an empty file's first cluster is the listing's mark";
    EXPECT_TRUE(std::all_of(sectors.begin() + 512 + 32, sectors.end(),
                            [](std::uint8_t b) { return b == 0; }));
}

TEST(ShortNames, GeneratedNamesFollowTheBasisAndTailRules) {
    struct Case {
        std::u16string longName;
        std::string shortName;
    };
    const std::vector<Case> cases{
        {u"README.TXT", "README  TXT"},
        {u"readme.txt", "README~1TXT"},
        {u"LongRecordingName.wav", "LONGRE~1WAV"},
        {u"song.flac", "SONG~1  FLA"},
        {u"with space.wav", "WITHSP~1WAV"},
        {u".hidden", "HIDDEN~1   "},
        {u"a+b=c.mp3", "A_B_C~1 MP3"},
        {u"\u00e9t\u00e9.mp3", "_T_~1   MP3"},
    };
    for (const auto& c : cases) {
        // The predicate never reports a name as taken, so a tail appears only where the rules need
        // one: README.TXT fits as it is, while lower case, spaces, a leading dot, a long base, a
        // long extension or unmapped characters force ~1.
        auto made = makeShortName(c.longName, [](const ShortName&) { return false; });
        ASSERT_TRUE(made);
        EXPECT_EQ(std::string(made->begin(), made->end()), c.shortName) << narrowName(c.longName);
    }
    // Taken names move the tail on.
    std::vector<ShortName> taken;
    // Twelve names of one basis: tails ~1 to ~9 keep a six-character basis, and from ~10 the basis
    // is shortened by one so the name stays eight characters.
    for (int i = 0; i < 12; ++i) {
        auto made = makeShortName(u"Same Basis.mp3", [&](const ShortName& n) {
            return std::find(taken.begin(), taken.end(), n) != taken.end();
        });
        ASSERT_TRUE(made);
        taken.push_back(*made);
    }
    EXPECT_EQ(std::string(taken[0].begin(), taken[0].end()), "SAMEBA~1MP3");
    EXPECT_EQ(std::string(taken[11].begin(), taken[11].end()), "SAMEB~12MP3");
}

TEST(LongNames, SlotsCarryTheNameInReverseOrderWithTheChecksum) {
    ShortName shortName;
    std::string text = "LONGRE~1WAV";
    std::copy(text.begin(), text.end(), shortName.begin());
    // At 13 characters a slot, 21 characters need two slots.
    std::u16string name = u"LongRecordingName.wav";  // 21 characters: two slots
    auto slots = makeLongNameSlots(name, shortName);
    ASSERT_EQ(slots.size(), 2u);
    // The first slot stored is the last part of the name: sequence 2 with the 0x40 last-slot flag
    // gives 0x42, and the slot that follows it has sequence 1.
    EXPECT_EQ(slots[0][0], 0x42);
    EXPECT_EQ(slots[1][0], 0x01);
    for (const auto& s : slots) {
        EXPECT_EQ(s[11], 0x0F);
        EXPECT_EQ(s[13], shortNameChecksum(shortName));
        EXPECT_EQ(s[26], 0);
        EXPECT_EQ(s[27], 0);
    }
    // slots[1] holds characters 0 to 12 and slots[0] the remaining eight, so joining them in
    // reverse order gives back the name.
    EXPECT_EQ(longNameSlotChars(slots[1]) + longNameSlotChars(slots[0]), name);
    // The slot after the name's end: one NUL, then 0xFFFF filler.
    EXPECT_EQ(slots[0][1 + 2 * 8], 0);
    EXPECT_EQ(slots[0][3 + 2 * 8], 0);
    EXPECT_EQ(slots[0][30], 0xFF);
}

TEST(LongNames, InvalidNamesAreRecognised) {
    for (std::u16string_view bad : {u"", u"a/b", u"a\\b", u"a:b", u"a*b", u"a?b", u"a\"b", u"a<b",
                                    u"a>b", u"a|b", u"trailing.", u"trailing ", u"...", u"a\tb"})
        EXPECT_FALSE(isValidLongName(bad)) << narrowName(bad);
    // A name of 256 characters is refused even though each of its characters is allowed.
    EXPECT_FALSE(isValidLongName(std::u16string(256, u'a')));
    for (std::u16string_view good : {u"a", u"a b.c d", u"x.y.z", u"\u00e9.mp3", u"(1) [2].mp3"})
        EXPECT_TRUE(isValidLongName(good)) << narrowName(good);
}

TEST(PcEntry, WrittenEntriesDecodeToTheirNames) {
    const std::vector<std::string> names{
        "a.mp3",     "LongRecordingName.wav", "exactly8.rec", "README",
        "song.flac", "My Song  X.mp3",        "x.y.mp3",      "Twenty-two chars name!.mp3"};
    for (const auto& name : names) {
        // Each name is written with size 1234, and only the first 32 bytes of the sector, its
        // entry, are decoded.
        auto sector = pcDirectorySector(name, 1234);
        auto decoded = decodeWrittenEntry(std::span(sector).first(32));
        ASSERT_TRUE(decoded) << name;
        EXPECT_EQ(decoded->name, name);
        EXPECT_EQ(decoded->size, 1234u);
    }
    // A base name longer than 22 characters is cut where the PC's NUL in byte 25 cuts it.
    auto cut = pcDirectorySector("abcdefghijklmnopqrstuvwxyz.mp3", 1);
    // The 26-character base comes back as its first 22 characters, with the extension kept.
    EXPECT_EQ(decodeWrittenEntry(std::span(cut).first(32))->name, "abcdefghijklmnopqrstuv.mp3");
}

TEST(PcEntry, ListingFormRoundTripsThroughTheDisplayRule) {
    for (std::string name : {"a.mp3", "LongRecordingName.wav", "exactly8.rec",
                             "Twenty-two chars name!.mp3", "x.y.mp3"}) {
        // The entry gets first cluster 7 and size 99; bytes 26 and 27 hold the cluster
        // little-endian, checked below.
        auto entry = listingEntry(widenName(name), 7, 99);
        ASSERT_TRUE(entry) << name;
        std::vector<std::uint8_t> bytes(entry->begin(), entry->end());
        EXPECT_EQ(Host::displayName(bytes), name);
        EXPECT_EQ(bytes[26] | bytes[27] << 8, 7);
        EXPECT_EQ(Host::entrySize(bytes), 99u);
    }
    // For each of these names listingEntry gives no entry at all instead of a shortened or altered
    // one.
    for (std::u16string name : {std::u16string(u"twenty-three characters.mp3"),
                                std::u16string(u"longer base.flac"), std::u16string(u"\u4e2d.mp3")})
        EXPECT_FALSE(listingEntry(name, 7, 99)) << narrowName(name);
}

}  // namespace
}  // namespace player::test
