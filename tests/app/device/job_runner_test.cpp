// The job runner: its texts, its progress rules, a thread that cannot start, and the removal of
// the player in the middle of a job.
#include <future>
#include <system_error>

#include "app/device/job_runner.h"
#include "app/device/message_texts.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "tests/app/device/device_fixture.h"

namespace device::test {
namespace {

namespace fs = std::filesystem;

// One case: the job kind and the medium flags set in the context, and the caption and detail text
// the wait window should show.
struct TextCase {
    const char* label;
    JobKind kind;
    std::array<std::uint8_t, 4> present;
    const char* caption;
    std::string detail;
};

class WaitTextsFor : public ::testing::TestWithParam<TextCase> {};

// The device file and PC path are fixed, so the detail differs only by job kind.
TEST_P(WaitTextsFor, FollowTheJobAndThePresentMedium) {
    TransferContext context;
    context.jobKind = GetParam().kind;
    context.mediumPresent = GetParam().present;
    context.currentDeviceFile = "song.mp3";
    context.pcFilePath = "/home/u/song.mp3";
    const WaitTexts texts = waitTextsFor(context);
    EXPECT_EQ(texts.caption, GetParam().caption);
    EXPECT_EQ(texts.detail, GetParam().detail);
}

// An upload's detail joins the device file and the PC path with an arrow; a download's is the PC
// path alone. With no flag set, the download falls back to a plain waiting caption, and with both
// the flash (1) and the MMC (3) flags set, the MMC caption wins.
INSTANTIATE_TEST_SUITE_P(Jobs, WaitTextsFor,
                         ::testing::Values(TextCase{"Upload",
                                                    JobKind::upload,
                                                    {0, 1, 0, 0},
                                                    text::kUploadCaption,
                                                    "song.mp3 --> /home/u/song.mp3"},
                                           TextCase{"DownloadToSmc",
                                                    JobKind::download,
                                                    {0, 0, 1, 0},
                                                    text::kDownloadSmcCaption,
                                                    "/home/u/song.mp3"},
                                           TextCase{"DownloadWithoutMedium",
                                                    JobKind::download,
                                                    {0, 0, 0, 0},
                                                    "        Please Waiting...",
                                                    "/home/u/song.mp3"},
                                           TextCase{"DownloadLaterFlagWins",
                                                    JobKind::download,
                                                    {0, 1, 0, 1},
                                                    text::kDownloadMmcCaption,
                                                    "/home/u/song.mp3"},
                                           TextCase{"DeleteOnFlash",
                                                    JobKind::deleteFile,
                                                    {0, 1, 0, 0},
                                                    text::kDeleteFlashCaption,
                                                    "Delete MP3 \xA3\xBAsong.mp3"},
                                           TextCase{"FormatMmc",
                                                    JobKind::format,
                                                    {0, 0, 0, 1},
                                                    text::kFormatCaption,
                                                    "FORMAT THE MMC CARD"}),
                         [](const auto& testCase) { return std::string(testCase.param.label); });

// Enter and Escape are swallowed by the wait window; other keys such as 'A' pass.
TEST(JobRunnerKeys, EnterAndEscapeNeverCloseTheWaitWindow) {
    EXPECT_TRUE(JobRunner::swallowsKey(VK_RETURN));
    EXPECT_TRUE(JobRunner::swallowsKey(VK_ESCAPE));
    EXPECT_FALSE(JobRunner::swallowsKey('A'));
}

class Runner : public DeviceTest {};

TEST_F(Runner, AJobThreadThatCannotStartLeavesTheRunnerClosed) {
    context_.jobKind = JobKind::format;
    context_.jobRunning = 1;
    // The second constructor argument makes the job thread; throwing here as std::thread does when
    // no thread can be created makes start fail.
    JobRunner runner(context_, [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_FALSE(runner.start());
    EXPECT_TRUE(runner.closed());
    // A failed start clears jobRunning, so the context does not show a job that never ran.
    EXPECT_EQ(context_.jobRunning, 0);
}

TEST_F(Runner, ADeleteShowsItsTickEvery100MsAndAJobThatFailsEarlyStillCloses) {
    // No player: the delete job fails before it sends its command.
    std::promise<void> go;
    // Shared so the copyable thread lambda can hold the future; the job body waits on it, so every
    // tick below runs before the job starts.
    auto released = go.get_future().share();
    context_.jobKind = JobKind::deleteFile;
    context_.jobRunning = 1;
    context_.deleteTick = 0;
    JobRunner runner(context_, [released](std::function<void()> body) {
        return std::thread([released, body = std::move(body)] {
            released.wait();
            body();
        });
    });
    ASSERT_TRUE(runner.start());
    std::vector<int> shown;
    // Each tick adds 10 from 0 and holds at 100: twelve ticks give 0, 10 and so on up to 100, then
    // 100 again.
    for (int i = 0; i < 12; ++i) {
        runner.tick();
        shown.push_back(runner.progress());
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100}));
    // Releasing the job lets it run; with no boot() the in pipe cannot open, so it fails early
    // with kInPipeOpenError, and the runner still closes.
    go.set_value();
    runner.runUntilClosed();
    EXPECT_TRUE(runner.closed());
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kInPipeOpenError});
}

// The player is pulled out once the job's progress shows.
class Removal : public DeviceTest {
protected:
    // At 2,000,000 bytes per second, the 3,000,000-byte transfers below last about 1.5 seconds,
    // leaving time to pull the player mid-job; both tests save this before boot().
    void slowBus() {
        player::PlayerSettings settings;
        settings.busBytesPerSecond = 2'000'000;
        platform::machine::savePlayerSettings(folder_, settings);
    }
    void runJobAndPullThePlayer() {
        JobRunner runner(context_);
        ASSERT_TRUE(runner.start());
        bool pulled = false;
        // The callback receives each progress position; the player is pulled once, at the first
        // above 5, and the rescan makes the removal seen.
        runner.runUntilClosed([&](int position) {
            if (position > 5 && !pulled) {
                pulled = true;
                player::markUnplugged(folder_);
                platform::machine::rescanMachine();
            }
        });
        EXPECT_TRUE(pulled);
        EXPECT_TRUE(runner.closed());
        closedProgress_ = runner.progress();
    }
    int closedProgress_ = 0;
};

TEST_F(Removal, DuringAnUploadTheRunnerClosesAndNoPartialFileRemains) {
    slowBus();
    putOnPlayer("Big.mp3", patternBytes(3'000'000, 1));
    const auto earlier = patternBytes(100, 2);
    // earlier.mp3 must come through untouched, showing that the cut-off upload disturbs no other
    // PC file.
    writePcFile("earlier.mp3", earlier);
    boot();
    list();
    context_.currentDeviceFile = "Big.mp3";
    context_.pcFilePath = pcPath("big.mp3").string();
    context_.proceed = 1;
    // uploadItem is the 1-based listed position, here Big.mp3, the only file; medium code 9 is the
    // flash's command byte.
    context_.uploadItem = 1;
    context_.mediumCode = 9;
    context_.jobMedium = kFlash;
    context_.jobKind = JobKind::upload;
    context_.jobRunning = 1;
    runJobAndPullThePlayer();
    EXPECT_EQ(context_.skipRefresh, 1);
    const std::uint32_t doneAtClose = context_.bytesDone;
    EXPECT_LT(doneAtClose, 3'000'000u);
    // The runner closed before its job thread ended; this waits for that abandoned job, so the
    // checks below see its final effects.
    JobRunner::waitForAbandonedJobs();
    // The job ended on its own and wrote nothing into the context after its runner closed.
    EXPECT_EQ(context_.bytesDone, doneAtClose);
    // Only earlier.mp3 remains, so no partial big.mp3 is left in the PC folder.
    EXPECT_EQ(pcNames(), std::vector<std::string>{"earlier.mp3"});
    EXPECT_EQ(readFileBytes(pcPath("earlier.mp3")), earlier);
    // The removal is the message: none of the requests that met the pulled player shows one.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{});
}

TEST_F(Removal, DuringADownloadTheRunnerClosesAndThePlayerKeepsNoFile) {
    slowBus();
    boot();
    list();
    // The source is 3,000,000 bytes, long enough on the slow bus to be cut off mid-transfer.
    context_.pcFilePath = writePcFile("big.mp3", patternBytes(3'000'000, 3)).string();
    context_.mediumCode = 9;
    context_.jobKind = JobKind::download;
    context_.jobRunning = 1;
    runJobAndPullThePlayer();
    EXPECT_EQ(context_.skipRefresh, 1);
    JobRunner::waitForAbandonedJobs();
    // After the pull the player holds no file and fsck.fat finds the flash image clean, so the
    // half-written file left no trace; the PC source keeps its full size.
    EXPECT_TRUE(playerNames().empty());
    expectCleanImage();
    EXPECT_EQ(fs::file_size(pcPath("big.mp3")), 3'000'000u);
    EXPECT_EQ(boxTexts(), std::vector<std::string>{});
}

}  // namespace
}  // namespace device::test
