// The refusals and failure messages of the commands and jobs, each with nothing lost on the PC
// or the player.
#include <filesystem>

#include "app/device/codec_call.h"
#include "app/device/jobs.h"
#include "app/device/message_texts.h"
#include "app/device/pc_files.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "progress/scripted_progress.h"
#include "tests/app/device/device_fixture.h"

namespace device::test {
namespace {

namespace fs = std::filesystem;

// The `mediumCode` values 9, 10 and 11 go with the flash, SMC and MMC texts in the cases below,
// and `mediumOfCode` turns a code into the index used for `freeMemory` and `entryCount`.
struct RefusalCase {
    const char* label;
    int mediumCode;
    const char* fileName;
    bool convert;
    std::uint32_t size;
    std::uint32_t freeMemory;
    std::uint32_t fileCount;
    const char* expected;  // nullptr: no refusal
};

class DownloadRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Only the fields `downloadRefusal` reads are set, so each case tests the judgement on its own,
// without a player. Besides the verdict, the call rounds the free memory down to a multiple of 64,
// for example 1000 to 960.
TEST_P(DownloadRefusal, JudgesSizeAndFileCount) {
    const RefusalCase& c = GetParam();
    TransferContext context;
    const int medium = mediumOfCode(c.mediumCode);
    context.pcFilePath = std::string("/pc/") + c.fileName;
    context.convertOnTransfer = c.convert ? 1 : 0;
    context.pcFileSize = c.size;
    context.freeMemory[medium] = c.freeMemory;
    context.entryCount[medium] = c.fileCount;
    const auto refusal = downloadRefusal(context, c.mediumCode);
    if (c.expected == nullptr)
        EXPECT_FALSE(refusal) << refusal->message;
    else
        EXPECT_EQ(refusal ? refusal->message : "(none)", c.expected);
    // The free memory stays reduced to a multiple of 64.
    EXPECT_EQ(context.freeMemory[medium], c.freeMemory / 64 * 64);
}

// With 1000 bytes free, rounded to 960, a file of 959 fits and a file of 960 is refused, so the
// file must be strictly smaller. Converting a `.wav` skips the size check, and the extension is
// matched in either case. 500 files are refused and 499 are not. The write limit is 65535 sectors
// of 512 bytes: 33,553,920 bytes pass and one byte more is refused. A free memory of 0xFFFFFFC0 is
// already a multiple of 64, so there the size check never interferes with the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadRefusal,
    ::testing::Values(
        RefusalCase{"FitsFlash", 9, "a.mp3", false, 959, 1000, 0, nullptr},
        RefusalCase{"ExactFitIsRefused", 9, "a.mp3", false, 960, 1000, 0, text::kLargerThanFlash},
        RefusalCase{"SmcTooSmall", 10, "a.mp3", false, 5000, 4096, 0, text::kLargerThanFreeMemory},
        RefusalCase{"MmcTooSmall", 11, "a.mp3", false, 5000, 4096, 0, text::kLargerThanFreeMemory},
        RefusalCase{"ConvertingAnMp3ToFlash", 9, "a.mp3", true, 5000, 4096, 0,
                    text::kLargerThanFreeMemoryFlashConverted},
        RefusalCase{"ConvertingAWavSkipsTheSize", 10, "big.wav", true, 10'000'000, 1'000'000, 0,
                    nullptr},
        RefusalCase{"TheSameWavWithoutConversion", 10, "big.wav", false, 10'000'000, 1'000'000, 0,
                    text::kLargerThanFreeMemory},
        RefusalCase{"UpperCaseWavConverts", 10, "big.WAV", true, 10'000'000, 1'000'000, 0, nullptr},
        RefusalCase{"Files499", 9, "a.mp3", false, 10, 100000, 499, nullptr},
        RefusalCase{"Files500Flash", 9, "a.mp3", false, 10, 100000, 500, text::kTooManyFlashFiles},
        RefusalCase{"Files500Smc", 10, "a.mp3", false, 10, 100000, 500, text::kTooManySmcFiles},
        RefusalCase{"Files500Mmc", 11, "a.mp3", false, 10, 100000, 500, text::kTooManyMmcFiles},
        RefusalCase{"MoreSectorsThanTheWriteCounts", 9, "a.mp3", false, 65535u * 512 + 1,
                    0xFFFFFFC0u, 0, text::kFileTooLarge},
        RefusalCase{"LargestWrite", 9, "a.mp3", false, 65535u * 512, 0xFFFFFFC0u, 0, nullptr},
        RefusalCase{"FourGiB", 9, "a.mp3", false, 0xFFFFFFFFu, 0xFFFFFFC0u, 0,
                    text::kFileTooLarge}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// Names are refused when empty, when they are exactly `.` or `..`, when they contain either slash,
// or when they contain a control character or DEL. Dots elsewhere and padding spaces are accepted.
TEST(FileNames, FromThePlayerNeverSteerAPath) {
    for (const char* bad : {"", ".", "..", "../x.mp3", "a/b.mp3", "a\\b.mp3", "tab\t.mp3",
                            "new\nline.mp3", "del\x7F.mp3"})
        EXPECT_FALSE(isUsableFileName(bad)) << bad;
    for (const char* good : {"song.mp3", "REC001   .REC", "..mp3", "a..b", "LongRecordingName.wav"})
        EXPECT_TRUE(isUsableFileName(good)) << good;
}

class Checks : public DeviceTest {};

// Each check fails on a vanished player and resets `selectionSource` to none. The two failures
// leave two message boxes, in the order the checks ran.
TEST_F(Checks, WithoutAPlayerEveryCommandReportsTheConnection) {
    boot();
    player::markUnplugged(folder_);
    platform::machine::rescanMachine();
    context_.selectionSource = SelectionSource::deviceList;
    EXPECT_FALSE(checkConnection(context_, view_));
    EXPECT_EQ(view_.statusText, text::kFailToConnect);
    EXPECT_EQ(context_.selectionSource, SelectionSource::none);
    context_.selectionSource = SelectionSource::pcList;
    EXPECT_FALSE(checkTransformConnection(context_));
    EXPECT_EQ(context_.selectionSource, SelectionSource::none);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{text::kInPipeOpenError, text::kNotConnected}));
}

// A missing file makes `measurePcFile` return false and leaves the earlier sizes in place. An
// existing file returns its size and also sets `transferLength`.
TEST_F(Checks, MeasuringAMissingFileKeepsTheSizes) {
    context_.pcFileSize = 1234;
    context_.transferLength = 1234;
    context_.pcFilePath = pcPath("missing.mp3").string();
    EXPECT_FALSE(measurePcFile(context_));
    EXPECT_EQ(context_.pcFileSize, 1234u);
    writePcFile("there.mp3", patternBytes(77, 1));
    context_.pcFilePath = pcPath("there.mp3").string();
    EXPECT_EQ(measurePcFile(context_), 77u);
    EXPECT_EQ(context_.transferLength, 77u);
}

// `resize_file` makes a file of 4 GiB plus 10 bytes without writing its data. The measured size
// stops at 0xFFFFFFFF, the refusal comes before anything reaches the player, and the PC file keeps
// its size.
TEST_F(Checks, AFileOf4GiBIsRefusedBeforeAnyTransfer) {
    const fs::path huge = pcPath("huge.mp3");
    writePcFile("huge.mp3", {});
    fs::resize_file(huge, (std::uintmax_t{1} << 32) + 10);
    boot();
    list();
    EXPECT_FALSE(download(huge));
    EXPECT_EQ(context_.pcFileSize, 0xFFFFFFFFu);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kFileTooLarge});
    EXPECT_TRUE(playerNames().empty());
    EXPECT_EQ(fs::file_size(huge), (std::uintmax_t{1} << 32) + 10);
}

// The count is set after `list` so that it overrides the listed value. The refusal never starts a
// job, so `jobRunning` stays 0.
TEST_F(Checks, ARefusedDownloadShowsItsTextAndSendsNothing) {
    boot();
    list();
    context_.entryCount[kFlash] = 500;
    EXPECT_FALSE(download(writePcFile("a.mp3", patternBytes(10, 1))));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kTooManyFlashFiles});
    EXPECT_TRUE(playerNames().empty());
    EXPECT_EQ(context_.jobRunning, 0);
}

// The `ScriptedProgress` instance stands in for the codec's progress display for the whole test.
// `sox` synthesizes one second of an 8 kHz, mono, 16-bit sine tone as the recording.
TEST_F(Checks, AnEncodedRecordingLargerThanTheFreeMemoryIsRefusedByTheJob) {
    progress::ScriptedProgress codecProgress;
    platform::machine::insertCard(machine_.root(), "p1", player::Medium::smc, 2, false);
    const fs::path wav = pcPath("talk.wav");
    ASSERT_EQ(player::test::runTool("sox -n -r 8000 -c 1 -b 16 " + player::test::quoted(wav) +
                                    " synth 1 sine 300")
                  .status,
              0);
    boot();
    list(kSmc);
    // The free memory is lowered after the listing, so the encoded recording exceeds it.
    context_.freeMemory[kSmc] = 1000;
    context_.skipRefresh = 1;
    download(wav, true);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kEncodedLargerThanSmc});
    EXPECT_TRUE(playerNames(player::Medium::smc).empty());
    EXPECT_EQ(pcNames(), std::vector<std::string>{"talk.wav"});
    // The refusal asks for the re-listing that finishJob then makes.
    EXPECT_EQ(context_.freeMemory[kSmc] > 1000, true);
}

// The fault plan makes the command at index 8 fail. The upload reports it and creates no file on
// the PC.
TEST_F(Checks, AFailedReadCommandCreatesNothing) {
    putOnPlayer("Song.mp3", patternBytes(1000, 1));
    boot();
    list();
    setFaults({.failCommandIndex = 8});
    upload(1, pcPath("song.mp3"));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kIoctlFailedConnectCard});
    EXPECT_TRUE(pcNames().empty());
}

// A failure at index 0 stops the download before any file data is sent. `expectCleanImage`
// confirms the player's file system is still consistent.
TEST_F(Checks, AFailedWriteCommandSendsNothing) {
    boot();
    list();
    setFaults({.failCommandIndex = 0});
    download(writePcFile("a.mp3", patternBytes(1000, 1)));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kIoctlFailedConnectCard});
    EXPECT_TRUE(playerNames().empty());
    expectCleanImage();
}

// Each case pairs a fault plan with the message boxes it must produce.
struct BrokenReadCase {
    const char* label;
    player::FaultPlan faults;
    std::vector<std::string> messages;
};

class BrokenRead : public DeviceTest, public ::testing::WithParamInterface<BrokenReadCase> {};

// The read of a 200,000-byte file breaks at byte 70,000 while an existing 500-byte PC file is
// being replaced with consent. The earlier file must survive byte for byte, no partial file may
// remain, and the job must end.
TEST_P(BrokenRead, LeavesNoPartialFileAndKeepsTheOneBeingReplaced) {
    putOnPlayer("Song.mp3", patternBytes(200000, 1));
    const auto earlier = patternBytes(500, 2);
    writePcFile("song.mp3", earlier);
    boot();
    list();
    setFaults(GetParam().faults);
    upload(1, pcPath("song.mp3"), false, true);
    EXPECT_EQ(boxTexts(), GetParam().messages);
    EXPECT_EQ(pcNames(), std::vector<std::string>{"song.mp3"});
    EXPECT_EQ(readFileBytes(pcPath("song.mp3")), earlier);
    EXPECT_EQ(context_.jobRunning, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenRead,
    ::testing::Values(BrokenReadCase{"ShortRead", {.readShortAt = 70000}, {text::kShortRead}},
                      // The driver ends a stalled read with the bytes that moved before the stall.
                      BrokenReadCase{"StalledRead", {.readFailAt = 70000}, {text::kShortRead}}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

// The target's folder does not exist, so opening the PC file fails, and nothing appears in the PC
// folder.
TEST_F(Checks, APcFileThatCannotBeCreatedIsReported) {
    putOnPlayer("Song.mp3", patternBytes(1000, 1));
    boot();
    list();
    upload(1, pcPath("no such folder") / "song.mp3");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kPcFileOpenFailed});
    EXPECT_TRUE(pcNames().empty());
}

// With `replace` false, an existing target fails with a write error and keeps its bytes.
TEST_F(Checks, AnExistingTargetIsNotReplacedWithoutConsent) {
    putOnPlayer("Song.mp3", patternBytes(3000, 1));
    const auto earlier = patternBytes(10, 2);
    writePcFile("song.mp3", earlier);
    boot();
    list();
    upload(1, pcPath("song.mp3"), false, false);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kPcFileWriteFailed});
    EXPECT_EQ(readFileBytes(pcPath("song.mp3")), earlier);
    EXPECT_EQ(pcNames(), std::vector<std::string>{"song.mp3"});
}

// The player goes away after listing, and the job is started directly rather than through
// `startDownload`, so its opening of the output pipe is what fails.
TEST_F(Checks, TheOutPipeIsReportedWhenThePlayerIsGone) {
    boot();
    list();
    player::markUnplugged(folder_);
    platform::machine::rescanMachine();
    context_.pcFilePath = writePcFile("a.mp3", patternBytes(10, 1)).string();
    context_.jobKind = JobKind::download;
    context_.jobRunning = 1;
    runJob();
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kOutPipeOpenError});
}

TEST_F(Checks, TheUploadReportsTheInPipeWhenItCannotOpen) {
    // The read command goes out on a handle of its own; when the player goes away right after
    // it, the job's own pipe does not open.
    putOnPlayer("Song.mp3", patternBytes(10, 1));
    boot();
    list();
    // The same fault index as in `AFailedReadCommandCreatesNothing`, combined with the unplug
    // below, leads to the open failure rather than the command failure.
    setFaults({.failCommandIndex = 8});
    player::markUnplugged(folder_);
    platform::machine::rescanMachine();
    upload(1, pcPath("song.mp3"));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kFailedToOpen});
    EXPECT_TRUE(pcNames().empty());
}

// `message` is the exact message box text expected for the library and function named in the case.
struct CodecCase {
    const char* label;
    const char* library;
    const char* function;
    const char* message;
};

class CodecLoading : public DeviceTest, public ::testing::WithParamInterface<CodecCase> {};

// Both calls return 1 as failure. A destination that already existed keeps its bytes, and one the
// call would have made is absent afterwards, so the folder holds only the two files written
// before. Each failure shows the same message once.
TEST_P(CodecLoading, ReportsAndRemovesOnlyADestinationItMade) {
    const fs::path source = writePcFile("in.wav", patternBytes(100, 1));
    const auto existing = patternBytes(30, 2);
    writePcFile("kept.rec", existing);
    EXPECT_EQ(callCodec(GetParam().library, GetParam().function, source.string(),
                        pcPath("kept.rec").string()),
              1);
    EXPECT_EQ(readFileBytes(pcPath("kept.rec")), existing);
    EXPECT_EQ(callCodec(GetParam().library, GetParam().function, source.string(),
                        pcPath("new.rec").string()),
              1);
    EXPECT_EQ(pcNames(), (std::vector<std::string>{"in.wav", "kept.rec"}));
    EXPECT_EQ(boxTexts(), std::vector<std::string>(2, GetParam().message));
}

// One case names a library that is absent, the other a function the library lacks.
INSTANTIATE_TEST_SUITE_P(
    Failures, CodecLoading,
    ::testing::Values(CodecCase{"MissingLibrary", "Missing.dll", "ENTOLV3200",
                                "Can not load DLL file Missing.dll"},
                      CodecCase{"MissingExport", "Transform.dll", "ENTOLV9999",
                                "Can not find function ENTOLV9999 in file Transform.dll"}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

}  // namespace
}  // namespace device::test
