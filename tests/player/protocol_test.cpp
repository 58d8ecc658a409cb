// The command set driven over the bus, checked against the images with mtools and fsck.fat.
#include <gtest/gtest.h>

#include <set>

#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "player/fat_format.h"
#include "tests/player/player_harness.h"
#include "tests/support/case_names.h"

namespace player::test {
namespace {

namespace fs = std::filesystem;
using protocol::CommandIndex;
using protocol::kSectorBytes;

// Each test starts from a new temporary machine with player p1 and a 16 MiB flash, an opened
// emulated device, and a configured Host.
class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = machine.attach("p1", 16);
        // The player must be attached before it is opened, and Host configures the device in its
        // constructor, so this order is required.
        device = platform::machine::openEmulatedPlayer(folder);
        host = std::make_unique<Host>(*device);
    }
    fs::path image(Medium m) const { return folder / imageFileName(m); }
    // Only fsck.fat's exit status is checked; its output is printed when the check fails.
    void expectClean(Medium m) const {
        ToolResult check = checkImage(image(m));
        EXPECT_EQ(check.status, 0) << check.output;
    }
    // mcopy of a PC file into the image under name.
    void mcopyIn(Medium m, const std::vector<std::uint8_t>& bytes, const std::string& name) {
        fs::path source = machine.root() / "upload.bin";
        writeFileBytes(source, bytes);
        // The name is single-quoted after "::" so that names with spaces, such as "Long Song
        // Name.mp3", reach mcopy whole.
        ToolResult put =
            runTool("mcopy -i " + quoted(image(m)) + " " + quoted(source) + " '::" + name + "'");
        ASSERT_EQ(put.status, 0) << put.output;
    }
    std::vector<std::uint8_t> mcopyOut(Medium m, const std::string& name) {
        fs::path target = machine.root() / "download.bin";
        // The earlier download is removed first, so a failed mcopy yields empty bytes instead of a
        // stale file.
        fs::remove(target);
        ToolResult got =
            runTool("mcopy -n -i " + quoted(image(m)) + " ::" + name + " " + quoted(target));
        EXPECT_EQ(got.status, 0) << got.output;
        return readFileBytes(target);
    }
    // Matches on the medium number in the report, not on the report's position; returns nullptr
    // when that medium is absent.
    const Host::MediumReport* report(const std::vector<Host::MediumReport>& reports, Medium m) {
        for (const auto& r : reports)
            if (r.medium == static_cast<std::uint32_t>(m))
                return &r;
        return nullptr;
    }

    TempMachine machine;
    fs::path folder;
    std::unique_ptr<EmulatedPlayer> device;
    std::unique_ptr<Host> host;
};

TEST_F(ProtocolTest, ListsAllThreeMediaInOrderWithTheLastMarked) {
    platform::machine::insertCard(machine.root(), "p1", Medium::smc, 8, false);
    platform::machine::insertCard(machine.root(), "p1", Medium::mmc, 4, true);
    mcopyIn(Medium::smc, patternBytes(3000, 1), "SONG.MP3");

    auto reports = host->status();
    ASSERT_EQ(reports.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Media come in number order: flash is 1, the SMC card 2, the MMC card 3. Here the card
        // inserted with true reports state 0.
        EXPECT_EQ(reports[i].medium, i + 1);
        EXPECT_EQ(reports[i].last, i == 2);
    }
    EXPECT_NE(reports[0].fileSystemState, 0u);
    EXPECT_NE(reports[1].fileSystemState, 0u);
    EXPECT_EQ(reports[2].fileSystemState, 0u) << "a blank card has no usable FAT";
    EXPECT_EQ(reports[1].fileCount, 1u);
    auto kept = Host::keptEntries(reports[1]);
    ASSERT_EQ(kept.size(), 1u);
    // An 8.3 entry shows as FAT stores it: the padding and the attribute byte (0x20) show as
    // spaces.
    EXPECT_EQ(Host::displayName(kept[0]), "SONG     .MP3");
    EXPECT_EQ(Host::entrySize(kept[0]), 3000u);

    // Free space agrees with what mtools counts ("8 353 792 bytes free").
    ToolResult dir = runTool("mdir -i " + quoted(image(Medium::smc)) + " ::");
    auto at = dir.output.find(" bytes free");
    ASSERT_NE(at, std::string::npos) << dir.output;
    std::string digits;
    // The text between the start of that line and " bytes free" is stripped to digits, which
    // removes the spaces that group mdir's digits.
    for (char c :
         dir.output.substr(dir.output.rfind('\n', at) + 1, at - dir.output.rfind('\n', at) - 1))
        if (c >= '0' && c <= '9')
            digits += c;
    // Free sectors times the sector size must equal mtools' free bytes exactly.
    EXPECT_EQ(std::uint64_t{reports[1].freeSectors} * kSectorBytes, std::stoull(digits));
}

TEST_F(ProtocolTest, DeletedAndClusterlessEntriesTakeNoPositionAndTheEndMarkIsSent) {
    // Long names give long-name slots (first cluster 0), a label has first cluster 0 too, a
    // deletion leaves an 0xE5 slot.
    ASSERT_EQ(runTool("mlabel -i " + quoted(image(Medium::flash)) + " ::MYLABEL").status, 0);
    mcopyIn(Medium::flash, patternBytes(100, 2), "A.MP3");
    mcopyIn(Medium::flash, patternBytes(200, 3), "B.MP3");
    mcopyIn(Medium::flash, patternBytes(300, 4), "Long Song Name.mp3");
    mcopyIn(Medium::flash, patternBytes(400, 5), "C.WAV");
    ASSERT_EQ(runTool("mdel -i " + quoted(image(Medium::flash)) + " ::B.MP3").status, 0);

    auto reports = host->status();
    ASSERT_EQ(reports.size(), 1u);
    const auto& flash = reports[0];
    // Label, short entries, long-name slots and the deleted slot all fit in one directory sector.
    ASSERT_EQ(flash.directory.size(), kSectorBytes);
    bool sawDeleted = false;
    bool sawClusterless = false;
    std::size_t endAt = 0;
    for (std::size_t at = 0; at < kSectorBytes; at += protocol::directory_entry::kSize) {
        if (flash.directory[at] == 0) {
            endAt = at;
            break;
        }
        sawDeleted |= flash.directory[at] == 0xE5;
        // Offsets 26 and 27 hold an entry's first cluster.
        sawClusterless |= flash.directory[at] != 0xE5 && flash.directory[at + 26] == 0 &&
                          flash.directory[at + 27] == 0;
    }
    EXPECT_TRUE(sawDeleted);
    EXPECT_TRUE(sawClusterless);
    EXPECT_GT(endAt, 0u) << "the directory ends with a zero first byte";

    auto kept = Host::keptEntries(flash);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(flash.fileCount, 3u);
    EXPECT_EQ(Host::displayName(kept[0]), "A        .MP3");
    // The player reports a long name in the layout that pcDirectorySector builds, so displayName
    // shows it in full.
    EXPECT_EQ(Host::displayName(kept[1]), "Long Song Name.mp3");
    EXPECT_EQ(Host::displayName(kept[2]), "C        .WAV");
    // File numbers follow the kept positions: number 3 is C.WAV.
    auto read = host->readFile(Medium::flash, 3, 400);
    EXPECT_EQ(read.bytes, patternBytes(400, 5));
}

TEST_F(ProtocolTest, MoreThanSixtyFourFilesAreAllListedAndReadable) {
    constexpr int kFiles = 70;
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(host->writeFile(Medium::flash, "track" + std::to_string(i) + ".mp3",
                                  patternBytes(600 + static_cast<std::size_t>(i),
                                               static_cast<std::uint32_t>(i))),
                  usb::UsbStatus::ok);
    auto reports = host->status();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fileCount, static_cast<std::uint32_t>(kFiles));
    auto kept = Host::keptEntries(reports[0]);
    ASSERT_EQ(kept.size(), static_cast<std::size_t>(kFiles));
    std::set<std::string> names;
    for (const auto& e : kept)
        names.insert(Host::displayName(e));
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kFiles));
    // The 70th file written is track69, number 70, written with 600 + 69 = 669 bytes and seed 69.
    EXPECT_EQ(Host::displayName(kept[69]), "track69.mp3");
    EXPECT_EQ(host->readFile(Medium::flash, 70, 669).bytes, patternBytes(669, 69));
    expectClean(Medium::flash);
    ToolResult listing = runTool("mdir -b -i " + quoted(image(Medium::flash)) + " ::");
    EXPECT_NE(listing.output.find("track69.mp3"), std::string::npos) << listing.output;
}

// Names of 22 + 3 characters, each taking the most root entries a name can.
std::string longestName(std::size_t i) {
    std::string number = std::to_string(i);
    // 13 + 9 + 4 = 26 characters: a 22-character base and a 3-character extension. i may have at
    // most nine digits.
    return "recording-of-" + std::string(9 - number.size(), '0') + number + ".mp3";
}

TEST_F(ProtocolTest, AMediumHolds500FilesOfLongestNamesAndRefusesAWriteItCannotStore) {
    ASSERT_EQ(longestName(0).size(), 26u);
    std::size_t stored = 0;
    usb::UsbStatus last = usb::UsbStatus::ok;
    // The limit of twice the protocol's maximum keeps the loop finite if no write is ever refused.
    while (stored < 2 * kMaxFilesPerMedium) {
        last = host->writeFile(Medium::flash, longestName(stored),
                               patternBytes(100, static_cast<std::uint32_t>(stored)));
        if (last != usb::UsbStatus::ok)
            break;
        ++stored;
    }
    // Every file the protocol allows fits; the one that does not is refused, not lost silently.
    EXPECT_GE(stored, std::size_t{kMaxFilesPerMedium});
    // Writes stop when the root directory runs out of entries: its entry count divided by the
    // entries one longest name takes.
    EXPECT_EQ(stored, std::size_t{kFormatRootEntries / kEntriesOfLongestName});
    EXPECT_EQ(last, usb::UsbStatus::stall);
    auto reports = host->status();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].fileCount, static_cast<std::uint32_t>(stored));
    ToolResult listing = runTool("mdir -b -i " + quoted(image(Medium::flash)) + " ::");
    // The refused name is absent, while the first and the last stored names remain.
    EXPECT_EQ(listing.output.find(longestName(stored)), std::string::npos);
    EXPECT_NE(listing.output.find(longestName(stored - 1)), std::string::npos);
    EXPECT_NE(listing.output.find(longestName(0)), std::string::npos);
    expectClean(Medium::flash);
}

TEST_F(ProtocolTest, ReadsAHundredThousandByteFileInTwoRequests) {
    auto content = patternBytes(100000, 7);
    mcopyIn(Medium::flash, content, "BIG.MP3");
    ASSERT_EQ(host->command(Medium::flash, 1, CommandIndex::readFile).status, usb::UsbStatus::ok);
    Host::Read first = host->read(65536);
    // 100000 bytes are 196 sectors, 100352 bytes; 100352 - 65536 = 34816 are left for the second
    // request.
    Host::Read second = host->read(34816);
    ASSERT_EQ(first.bytes.size(), 65536u);
    ASSERT_EQ(second.bytes.size(), 34816u);
    std::vector<std::uint8_t> all = first.bytes;
    all.insert(all.end(), second.bytes.begin(), second.bytes.end());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), all.begin()));
    EXPECT_TRUE(std::all_of(all.begin() + 100000, all.end(), [](std::uint8_t b) { return b == 0; }))
        << "the last sector is padded with zeros";
    // Nothing more follows: the IN endpoint has nothing to give.
    std::array<std::uint8_t, kSectorBytes> extra{};
    EXPECT_EQ(device->bulkIn(0x81, extra).status, usb::UsbStatus::nak);
}

struct WriteCase {
    std::size_t size;
    const char* pcName;
    const char* fatName;  // as mtools names it
};

class WriteSizes : public ProtocolTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteSizes, WrittenFileIsByteIdenticalInMtoolsAndListedBack) {
    const WriteCase& c = GetParam();
    auto content = patternBytes(c.size, static_cast<std::uint32_t>(c.size));
    ASSERT_EQ(host->writeFile(Medium::flash, c.pcName, content), usb::UsbStatus::ok);
    expectClean(Medium::flash);
    EXPECT_EQ(mcopyOut(Medium::flash, c.fatName), content);

    auto reports = host->status();
    auto kept = Host::keptEntries(reports.at(0));
    ASSERT_EQ(kept.size(), 1u);
    // The names are chosen so that displayName returns the PC name unchanged.
    EXPECT_EQ(Host::displayName(kept[0]), c.pcName);
    EXPECT_EQ(Host::entrySize(kept[0]), c.size);
    EXPECT_EQ(host->readFile(Medium::flash, 1, static_cast<std::uint32_t>(c.size)).bytes, content);
}

// The sizes cover an empty file (only a directory sector), a partial sector, exactly 128 sectors
// with a name longer than 8, and 137 sectors with an 8-character base.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WriteSizes,
    ::testing::Values(WriteCase{0, "empty.mp3", "empty.mp3"}, WriteCase{1000, "a.mp3", "a.mp3"},
                      WriteCase{65536, "LongRecordingName.wav", "LongRecordingName.wav"},
                      WriteCase{70001, "exactly8.rec", "exactly8.rec"}),
    ::tests::namedBy([](const WriteCase& c) { return c.pcName; }));

TEST_F(ProtocolTest, LongNamesAndExtensionsBecomeVfatEntries) {
    struct Case {
        std::string pcName;
        std::string shown;  // what the PC listing shows
    };
    const std::vector<Case> cases{
        {"Twenty-two chars name!.mp3", "Twenty-two chars name!.mp3"},
        {"song.flac", "song.fla"},  // the listing shows three extension characters
        {"with space.wav", "with space.wav"},
        {"README", "README    "},
    };
    for (const auto& c : cases)
        ASSERT_EQ(host->writeFile(Medium::flash, c.pcName, patternBytes(10, 1)), usb::UsbStatus::ok)
            << c.pcName;
    expectClean(Medium::flash);
    ToolResult listing = runTool("mdir -b -i " + quoted(image(Medium::flash)) + " ::");
    auto kept = Host::keptEntries(host->status().at(0));
    ASSERT_EQ(kept.size(), cases.size());
    // mdir -b prints each file as "::/" and its full name, one per line.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_NE(listing.output.find("::/" + cases[i].pcName + "\n"), std::string::npos)
            << cases[i].pcName << " in\n"
            << listing.output;
        // Entries come in write order; only the prefix of what the listing shows is compared.
        EXPECT_EQ(Host::displayName(kept[i]).substr(0, cases[i].shown.size()), cases[i].shown);
    }
}

TEST_F(ProtocolTest, WritingAnExistingNameReplacesTheFile) {
    ASSERT_EQ(host->writeFile(Medium::flash, "same.mp3", patternBytes(5000, 1)),
              usb::UsbStatus::ok);
    // FAT names compare without case, so "SAME.mp3" replaces "same.mp3". The entry takes the new
    // spelling, and mcopy finds it by the old one.
    ASSERT_EQ(host->writeFile(Medium::flash, "SAME.mp3", patternBytes(700, 2)), usb::UsbStatus::ok);
    expectClean(Medium::flash);
    auto kept = Host::keptEntries(host->status().at(0));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(Host::displayName(kept[0]), "SAME.mp3");
    EXPECT_EQ(mcopyOut(Medium::flash, "same.mp3"), patternBytes(700, 2));
}

TEST_F(ProtocolTest, DeleteSendsOnePacketAndLaterFilesMoveUp) {
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(host->writeFile(Medium::flash, "f" + std::to_string(i) + ".mp3",
                                  patternBytes(2000, static_cast<std::uint32_t>(i))),
                  usb::UsbStatus::ok);
    std::uint32_t freeBefore = host->status().at(0).freeSectors;
    ASSERT_EQ(host->command(Medium::flash, 2, CommandIndex::deleteFile).status, usb::UsbStatus::ok);
    // A delete answers with a single status packet of code 100, and the nak that follows shows
    // that nothing else is queued.
    EXPECT_EQ(host->statusCodes(4), std::vector<std::uint8_t>{100});
    std::array<std::uint8_t, 64> more{};
    EXPECT_EQ(device->bulkIn(0x81, more).status, usb::UsbStatus::nak) << "exactly one packet";
    expectClean(Medium::flash);

    auto report = host->status().at(0);
    EXPECT_GT(report.freeSectors, freeBefore);
    auto kept = Host::keptEntries(report);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(Host::displayName(kept[1]), "f3.mp3");
    // After the delete, f3 has moved up to file number 2.
    EXPECT_EQ(host->readFile(Medium::flash, 2, 2000).bytes, patternBytes(2000, 3));
    EXPECT_NE(runTool("mdir -i " + quoted(image(Medium::flash)) + " ::f2.mp3").status, 0);
}

struct FormatCase {
    std::uint32_t sizeMiB;
    const char* fatType;
};

class FormatSizes : public ProtocolTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatSizes, FormatSendsRisingProgressAndLeavesAnEmptyCleanMedium) {
    platform::machine::insertCard(machine.root(), "p1", Medium::mmc, GetParam().sizeMiB, true);
    // No SMC card is inserted, so the MMC card is the second report.
    ASSERT_EQ(host->status().at(1).fileSystemState, 0u);
    ASSERT_EQ(host->command(Medium::mmc, 0, CommandIndex::formatMedium).status, usb::UsbStatus::ok);
    auto codes = host->statusCodes(50);
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes.back(), 100);
    // Progress codes never fall and end at 100. minfo must show FAT12 for 1 and 15 MiB and FAT16
    // for 16 and 64 MiB.
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    expectClean(Medium::mmc);
    ToolResult info = runTool("minfo -i " + quoted(image(Medium::mmc)) + " ::");
    EXPECT_NE(info.output.find(GetParam().fatType), std::string::npos) << info.output;
    auto mmc = host->status().at(1);
    EXPECT_NE(mmc.fileSystemState, 0u);
    EXPECT_EQ(mmc.fileCount, 0u);
    // The formatted card takes a file at once.
    ASSERT_EQ(host->writeFile(Medium::mmc, "after.mp3", patternBytes(4097, 9)), usb::UsbStatus::ok);
    expectClean(Medium::mmc);
    EXPECT_EQ(mcopyOut(Medium::mmc, "after.mp3"), patternBytes(4097, 9));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FormatSizes,
                         ::testing::Values(FormatCase{1, "FAT12"}, FormatCase{15, "FAT12"},
                                           FormatCase{16, "FAT16"}, FormatCase{64, "FAT16"}),
                         ::tests::namedBy([](const FormatCase& c) {
                             return std::to_string(c.sizeMiB) + " MiB";
                         }));

TEST_F(ProtocolTest, FormatErasesTheFilesOfAUsedMedium) {
    ASSERT_EQ(host->writeFile(Medium::flash, "gone.mp3", patternBytes(9000, 1)),
              usb::UsbStatus::ok);
    ASSERT_EQ(host->command(Medium::flash, 0, CommandIndex::formatMedium).status,
              usb::UsbStatus::ok);
    EXPECT_EQ(host->statusCodes(50).back(), 100);
    expectClean(Medium::flash);
    auto flash = host->status().at(0);
    EXPECT_EQ(flash.fileCount, 0u);
    EXPECT_EQ(Host::keptEntries(flash).size(), 0u);
}

TEST_F(ProtocolTest, FilePutWithMcopyIsListedAndReadThroughTheProtocol) {
    platform::machine::insertCard(machine.root(), "p1", Medium::smc, 8, false);
    auto content = patternBytes(123457, 11);
    mcopyIn(Medium::smc, content, "REC001.REC");
    auto smc = host->status().at(1);
    auto kept = Host::keptEntries(smc);
    ASSERT_EQ(kept.size(), 1u);
    // An 8.3 name from mcopy shows with the FAT padding and the attribute byte as spaces.
    EXPECT_EQ(Host::displayName(kept[0]), "REC001   .REC");
    EXPECT_EQ(Host::entrySize(kept[0]), content.size());
    // 123457 bytes are read as 65536 and then 57921, rounded up to 58368 on the bus.
    EXPECT_EQ(host->readFile(Medium::smc, 1, static_cast<std::uint32_t>(content.size())).bytes,
              content);
}

}  // namespace
}  // namespace player::test
