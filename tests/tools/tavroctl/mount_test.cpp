// "tavroctl mount" through a real FUSE mount: the built binary on a temporary machine with the
// real driver and the emulated player; what reaches the player checked in its FAT image with
// mtools and fsck.fat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine/player_folders.h"
#include "player/player_folder.h"
#include "tests/player/player_harness.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using player::test::patternBytes;
using player::test::quoted;
using player::test::readFileBytes;
using player::test::runTool;
using player::test::ToolResult;
using player::test::writeFileBytes;

// The longest a test waits for something that must happen before it fails instead of hanging.
constexpr auto kPatience = std::chrono::seconds(90);

fs::path binary(const std::string& name) {
    // The built tools are found under the build tree's bin folder.
    return tests::binaryDir() / "bin" / name;
}

// Waits until condition holds, looking again whenever the machine has moved on a little.
bool waitFor(const std::function<bool()>& condition) {
    // The condition is tried first, then every 2 ms until it holds or 90 seconds pass. A condition
    // that already holds returns true at once.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool isTavroMount(const fs::path& point) {
    // In mountinfo the mount point is a space-separated field, and the file system type follows "
    // - ". Matching the point with a space on each side keeps a point like ".../mnt" from matching
    // ".../mnt2".
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line))
        if (line.find(" " + point.string() + " ") != std::string::npos &&
            line.find(" - fuse.tavro ") != std::string::npos)
            return true;
    return false;
}

// The largest file under folder, in bytes.
std::uintmax_t largestFileIn(const fs::path& folder) {
    // A missing folder sets error in the iterator's constructor and the result is 0. An error
    // while advancing ends the walk with the largest size seen so far.
    std::uintmax_t largest = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError))
            largest = std::max(largest, it->file_size(sizeError));
    }
    return largest;
}

// A shell command running beside the test; its output is read when it ends.
class Background {
public:
    // popen starts the command at once and it runs beside the test. "2>&1" puts its stderr into
    // output too.
    explicit Background(const std::string& commandLine)
        : pipe_(::popen((commandLine + " 2>&1").c_str(), "r")) {}
    ~Background() { finish(); }
    // The output is read to end of file, which comes when the command's output closes. pclose then
    // gives its status. Later calls, including the one in the destructor, return the stored
    // result. The status stays -1 when popen failed or the command did not exit normally.
    ToolResult finish() {
        if (pipe_ == nullptr)
            return result_;
        std::array<char, 4096> chunk{};
        while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe_))
            result_.output.append(chunk.data(), n);
        const int status = ::pclose(pipe_);
        pipe_ = nullptr;
        result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result_;
    }

private:
    FILE* pipe_;
    ToolResult result_{-1, {}};
};

// A mount made by "tavroctl mount" (which returns once it is ready), ended in every case: a
// lazy unmount, then the wait for its process to end.
class Mount {
public:
    // Output from "tavroctl mount" is appended to the log. Being mounted needs both exit 0 and the
    // point in mountinfo. process_ is a pidfd for the process playerHolder names for the player
    // folder; if there is no holder or pidfd_open fails, it stays -1 and ready() is false.
    Mount(const fs::path& point, const fs::path& playerFolder, const std::string& environment,
          const std::string& options, const fs::path& log)
        : point_(point) {
        const auto made = runTool(environment + " " + quoted(binary("tavroctl")) + " mount " +
                                  options + " " + quoted(point) + " >>" + quoted(log) + " 2>&1");
        mounted_ = made.status == 0 && isTavroMount(point);
        if (const auto holder = platform::machine::playerHolder(playerFolder))
            process_ = static_cast<int>(::syscall(SYS_pidfd_open, *holder, 0));
    }
    ~Mount() {
        // The lazy unmount (-z) detaches the point even when files are still open. Waiting for the
        // process keeps the player from staying held past the test.
        if (isTavroMount(point_))
            runTool("fusermount3 -u -z " + quoted(point_));
        waitForEnd();
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

    bool ready() const { return mounted_ && process_ >= 0; }
    // Waits until the mount's process has ended; false when it did not.
    bool waitForEnd() {
        // A pidfd becomes readable (POLLIN) when its process exits. The poll waits up to kPatience
        // in milliseconds. The descriptor is closed whatever the outcome, so a later call returns
        // true at once.
        if (process_ < 0)
            return true;
        pollfd ended{process_, POLLIN, 0};
        const bool done = ::poll(&ended, 1, static_cast<int>(kPatience.count() * 1000)) == 1;
        ::close(process_);
        process_ = -1;
        return done;
    }
    // The signal goes through the pidfd, so it reaches the process the pidfd was opened for.
    void signal(int number) const {
        ::syscall(SYS_pidfd_send_signal, process_, number, nullptr, 0);
    }

private:
    fs::path point_;
    bool mounted_ = false;
    int process_ = -1;
};

class TavroctlMount : public ::testing::Test {
protected:
    // Each test runs on its own temporary machine. The driver's Velloc.inf is placed under
    // windows/inf of its root, and mnt, pc and cache give the mount point, the PC's files and the
    // mount's TMPDIR.
    void SetUp() override {
        if (!fs::exists("/dev/fuse"))
            GTEST_SKIP() << "/dev/fuse is absent: no FUSE mount can be made on this machine";
        fs::create_directories(machine_.root() / "windows" / "inf");
        fs::copy_file(tests::sourceDir() / "driver" / "Velloc.inf",
                      machine_.root() / "windows" / "inf" / "Velloc.inf");
        for (const char* folder : {"mnt", "pc", "cache"})
            fs::create_directories(machine_.root() / folder);
    }
    // The player is attached as "p1" with a flash of flashMiB MiB.
    void attach(std::uint32_t flashMiB = 4) { folder_ = machine_.attach("p1", flashMiB); }
    std::string environment() const {
        // TAVRO_SYSTEM_ROOT points tavroctl at the temporary machine. TMPDIR puts the mount's
        // private copies in cache(), where largestFileIn looks for them.
        return "TAVRO_SYSTEM_ROOT=" + quoted(machine_.root()) +
               " TMPDIR=" + quoted(machine_.root() / "cache");
    }
    std::unique_ptr<Mount> mount(const std::string& options = {}) {
        // EXPECT rather than ASSERT, so the Mount is still returned and its destructor unmounts
        // and waits even when the mount failed.
        auto made = std::make_unique<Mount>(mountPoint(), folder_, environment(), options, log());
        EXPECT_TRUE(made->ready()) << logText();
        return made;
    }
    ToolResult tavroctl(const std::string& arguments) const {
        return runTool(environment() + " " + quoted(binary("tavroctl")) + " " + arguments);
    }
    fs::path mountPoint() const { return machine_.root() / "mnt"; }
    fs::path flash() const { return mountPoint() / "Flash"; }
    fs::path pc(const std::string& name) const { return machine_.root() / "pc" / name; }
    fs::path cache() const { return machine_.root() / "cache"; }
    fs::path log() const { return machine_.root() / "mount.log"; }
    std::string logText() const {
        std::ifstream in(log());
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path image() const { return folder_ / "flash.img"; }
    fs::path pcFile(const std::string& name, std::size_t size, unsigned seed) const {
        writeFileBytes(pc(name), patternBytes(size, seed));
        return pc(name);
    }
    // The bytes of a file in the flash image, read with mtools.
    std::vector<std::uint8_t> onFlash(const std::string& name) const {
        // The previous copy is removed first, so a failed mcopy cannot pass off old bytes as this
        // file's.
        const fs::path out = pc("from-image.bin");
        fs::remove(out);
        runTool("mcopy -n -i " + quoted(image()) + " " + "'::" + name + "'" + " " + quoted(out));
        return readFileBytes(out);
    }
    std::string flashListing() const {
        // "mdir -b" lists the bare names in the image's root folder.
        return runTool("mdir -b -i " + quoted(image()) + " ::").output;
    }
    void putOnFlash(const fs::path& file) const {
        // The file goes into the image directly, not through the mount; tests call this before
        // mount(). "mcopy -m" keeps the file's modification time.
        ASSERT_EQ(runTool("mcopy -m -i " + quoted(image()) + " " + quoted(file) + " ::").status, 0);
    }
    void expectCleanImage() const {
        // The whole image is checked, so every test ends with its file system consistent.
        const auto checked = player::test::checkImage(image());
        EXPECT_EQ(checked.status, 0) << checked.output;
    }

    player::test::TempMachine machine_;
    fs::path folder_;
};

TEST_F(TavroctlMount, CopiesInAndOutListsRemovesAndShowsTheMediumInDf) {
    // The PC has a 70000-byte song and an empty file to copy in, plus OLD.MP3, which goes into the
    // image before the mount with a fixed date.
    attach();
    const fs::path song = pcFile("song.mp3", 70000, 1);
    const fs::path empty = pcFile("empty.wav", 0, 2);
    const fs::path old = pcFile("OLD.MP3", 3000, 3);
    // A file the player's file system wrote in its own form keeps the date of its entry.
    ASSERT_EQ(runTool("touch -d '2001-02-03 04:05:06' " + quoted(old)).status, 0);
    putOnFlash(old);
    auto mounted = mount();

    auto result = runTool("cp " + quoted(song) + " " + quoted(empty) + " " + quoted(flash()));
    ASSERT_EQ(result.status, 0) << result.output << logText();
    EXPECT_EQ(onFlash("song.mp3"), readFileBytes(song));
    EXPECT_NE(flashListing().find("empty.wav"), std::string::npos) << flashListing();
    EXPECT_TRUE(onFlash("empty.wav").empty());

    result = runTool("ls -l " + quoted(flash()));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find(" 70000 "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(" song.mp3\n"), std::string::npos) << result.output;
    // " 0 " is the empty file's size in the long listing.
    EXPECT_NE(result.output.find(" 0 "), std::string::npos) << result.output;
    // The Flash folder also lists the decoded view.
    EXPECT_NE(result.output.find("decoded"), std::string::npos) << result.output;
    const fs::path oldListed = flash() / "OLD.MP3";
    ASSERT_TRUE(fs::exists(oldListed)) << result.output;
    std::tm expected{};
    // struct tm counts years from 1900 (101 is 2001) and months from 0 (1 is February). tm_isdst
    // -1 lets mktime decide daylight saving, so the date is read as local time, as touch -d took
    // it.
    expected.tm_year = 101;
    expected.tm_mon = 1;
    expected.tm_mday = 3;
    expected.tm_hour = 4;
    expected.tm_min = 5;
    expected.tm_sec = 6;
    expected.tm_isdst = -1;
    struct stat listedAttributes {};
    ASSERT_EQ(::stat(oldListed.c_str(), &listedAttributes), 0);
    const std::time_t date = listedAttributes.st_mtime;
    EXPECT_EQ(date, std::mktime(&expected));

    fs::create_directories(pc("back"));
    result = runTool("cp " + quoted(flash() / "song.mp3") + " " + quoted(oldListed) + " " +
                     quoted(pc("back")));
    ASSERT_EQ(result.status, 0) << result.output << logText();
    EXPECT_EQ(readFileBytes(pc("back") / "song.mp3"), readFileBytes(song));
    EXPECT_EQ(readFileBytes(pc("back") / "OLD.MP3"), readFileBytes(old));

    struct statvfs medium {};
    ASSERT_EQ(::statvfs(flash().c_str(), &medium), 0);
    // The medium's total size must equal the image file's size.
    EXPECT_EQ(std::uintmax_t{medium.f_blocks} * medium.f_frsize, fs::file_size(image()));
    EXPECT_GT(medium.f_bfree, 0u);
    // The free space must be less than the image's size minus 70000, since the song alone takes at
    // least 70000 bytes.
    EXPECT_LT(std::uintmax_t{medium.f_bfree} * medium.f_frsize, fs::file_size(image()) - 70000);
    result = runTool("df -B1 " + quoted(flash()));
    EXPECT_NE(result.output.find(std::to_string(fs::file_size(image()))), std::string::npos)
        << result.output;

    result = runTool("rm " + quoted(flash() / "song.mp3"));
    ASSERT_EQ(result.status, 0) << result.output << logText();
    EXPECT_EQ(flashListing().find("song.mp3"), std::string::npos);
    EXPECT_FALSE(fs::exists(flash() / "song.mp3"));
    struct statvfs after {};
    ASSERT_EQ(::statvfs(flash().c_str(), &after), 0);
    // Removing the song must free blocks on the medium.
    EXPECT_GT(after.f_bfree, medium.f_bfree);
    expectCleanImage();
}

TEST_F(TavroctlMount, AFolderPerMediumOrOneMediumAtTheTop) {
    attach();
    // With an 8 MiB SMC card inserted, the mount shows one folder per medium.
    ASSERT_EQ(tavroctl("sim card insert smc --size 8").status, 0);
    const fs::path smcImage = folder_ / "smc.img";
    {
        // This mount is in its own scope, so it is unmounted before the second mount on the same
        // point.
        auto mounted = mount();
        EXPECT_EQ(runTool("ls " + quoted(mountPoint())).output, "Flash\nSMC\n");
        struct statvfs card {};
        ASSERT_EQ(::statvfs((mountPoint() / "SMC").c_str(), &card), 0);
        EXPECT_EQ(std::uintmax_t{card.f_blocks} * card.f_frsize, fs::file_size(smcImage));
    }
    const fs::path song = pcFile("song.mp3", 5000, 10);
    // "--medium smc" makes the card the mount's root, with the decoded view beside the files.
    auto mounted = mount("--medium smc");
    const auto result = runTool("cp " + quoted(song) + " " + quoted(mountPoint()));
    ASSERT_EQ(result.status, 0) << result.output << logText();
    EXPECT_EQ(runTool("ls " + quoted(mountPoint())).output, "decoded\nsong.mp3\n");
    // The song must be listed in the card's image and, as the next check shows, not on the flash.
    EXPECT_EQ(runTool("mdir -b -i " + quoted(smcImage) + " ::").output.find("song.mp3") ==
                  std::string::npos,
              false);
    EXPECT_EQ(flashListing().find("song.mp3"), std::string::npos);
    const auto checked = player::test::checkImage(smcImage);
    EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST_F(TavroctlMount, FiftyFilesInOneCopy) {
    attach();
    std::string sources;
    // The sizes run from 700 bytes (i = 0) to 700 + 49 × 911 = 45339 bytes (i = 49), each with its
    // own seed.
    for (unsigned i = 0; i < 50; ++i)
        sources += " " + quoted(pcFile("f" + std::to_string(i) + ".mp3", 700 + i * 911, i));
    auto mounted = mount();
    const auto result = runTool("cp" + sources + " " + quoted(flash()));
    ASSERT_EQ(result.status, 0) << result.output << logText();
    for (unsigned i = 0; i < 50; ++i) {
        const std::string name = "f" + std::to_string(i) + ".mp3";
        EXPECT_EQ(onFlash(name), readFileBytes(pc(name))) << name;
    }
    std::size_t listed = 0;
    // Only regular files are counted, so the decoded folder does not add to the fifty.
    for (const auto& entry : fs::directory_iterator(flash()))
        listed += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(listed, 50u);
    expectCleanImage();
}

TEST_F(TavroctlMount, TwoReadersOfOneFileAndReadsPastTheEnd) {
    attach();
    const fs::path song = pcFile("song.mp3", 200000, 4);
    auto mounted = mount();
    ASSERT_EQ(runTool("cp " + quoted(song) + " " + quoted(flash())).status, 0) << logText();
    const int first = ::open((flash() / "song.mp3").c_str(), O_RDONLY);
    const int second = ::open((flash() / "song.mp3").c_str(), O_RDONLY);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    std::vector<std::uint8_t> a(200000);
    std::vector<std::uint8_t> b(200000);
    // Interleaved pieces from both handles.
    for (std::size_t at = 0; at < a.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, a.size() - at);
        ASSERT_EQ(::pread(first, a.data() + at, n, static_cast<off_t>(at)),
                  static_cast<ssize_t>(n));
        ASSERT_EQ(::pread(second, b.data() + at, n, static_cast<off_t>(at)),
                  static_cast<ssize_t>(n));
    }
    const auto expected = readFileBytes(song);
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
    std::array<std::uint8_t, 100> past{};
    // Reads that start at the end (200000) or beyond it give 0 bytes. One that starts 10 bytes
    // before the end gives those 10.
    EXPECT_EQ(::pread(first, past.data(), past.size(), 200000), 0);
    EXPECT_EQ(::pread(first, past.data(), past.size(), 500000), 0);
    EXPECT_EQ(::pread(second, past.data(), past.size(), 199990), 10);
    ::close(first);
    ::close(second);
    expectCleanImage();
}

TEST_F(TavroctlMount, DecodedViewEqualsTolvDecodeAndConvertSendsARecording) {
    attach();
    const fs::path wav = pc("talk.wav");
    // sox makes half a second of a 440 Hz tone at 8 kHz, mono, 16 bits. tolv encodes it as a
    // format-3200 recording, which goes onto the flash directly.
    ASSERT_EQ(runTool("sox -n -r 8000 -c 1 -b 16 " + quoted(wav) + " synth 0.5 sine 440").status,
              0);
    const fs::path recording = pc("TALK.REC");
    ASSERT_EQ(runTool(quoted(binary("tolv")) + " encode --format 3200 " + quoted(wav) + " " +
                      quoted(recording))
                  .status,
              0);
    putOnFlash(recording);
    // tolv's own decode of the recording is the reference for the decoded view's bytes.
    const fs::path reference = pc("reference.wav");
    ASSERT_EQ(
        runTool(quoted(binary("tolv")) + " decode " + quoted(recording) + " " + quoted(reference))
            .status,
        0);
    auto mounted = mount("--convert");
    auto result = runTool("ls " + quoted(flash() / "decoded"));
    // The view names the recording by its base name, keeping its case, with a .wav extension.
    EXPECT_NE(result.output.find("TALK.wav"), std::string::npos) << result.output;
    const fs::path decoded = flash() / "decoded" / "TALK.wav";
    result = runTool("cp " + quoted(decoded) + " " + quoted(pc("decoded.wav")));
    ASSERT_EQ(result.status, 0) << result.output << logText();
    EXPECT_EQ(readFileBytes(pc("decoded.wav")), readFileBytes(reference));
    // The view is read-only.
    result = runTool("cp " + quoted(wav) + " " + quoted(flash() / "decoded" / "x.wav"));
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("Read-only file system"), std::string::npos) << result.output;

    // With --convert a WAV file arrives as a TOLV3200 recording of the same base name.
    result = runTool("cp " + quoted(wav) + " " + quoted(flash()));
    ASSERT_EQ(result.status, 0) << result.output << logText();
    EXPECT_NE(flashListing().find("talk.rec"), std::string::npos) << flashListing();
    EXPECT_EQ(flashListing().find("talk.wav"), std::string::npos) << flashListing();
    const auto sent = onFlash("talk.rec");
    // The recording must hold at least 512 bytes, and its first byte is compared with the value
    // this test expects.
    ASSERT_GE(sent.size(), 512u);
    EXPECT_EQ(sent[0], 0x0F);
    EXPECT_TRUE(fs::exists(flash() / "talk.rec"));
    expectCleanImage();
}

// name names the test case, error is the text cp must print, and the flash size, file size and
// file name set up the refusal.
struct Refusal {
    const char* name;
    std::uint32_t flashMiB;
    std::size_t bytes;
    std::string fileName;
    const char* error;
};

// Each parameter is a write the mount must refuse.
class TavroctlMountRefusal : public TavroctlMount, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TavroctlMountRefusal, FailsWithItsErrorAndLeavesNothingOnThePlayer) {
    attach(GetParam().flashMiB);
    const fs::path file = pcFile(GetParam().fileName, GetParam().bytes, 5);
    auto mounted = mount();
    const auto result = runTool("cp " + quoted(file) + " " + quoted(flash()));
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find(GetParam().error), std::string::npos) << result.output;
    // Only the first three characters are searched for, so any entry whose name starts like the
    // file's fails the check.
    EXPECT_EQ(flashListing().find(GetParam().fileName.substr(0, 3)), std::string::npos)
        << flashListing();
    EXPECT_FALSE(fs::exists(flash() / GetParam().fileName));
    // The mount drops its own copy when the file's last handle goes.
    EXPECT_TRUE(waitFor([&] { return largestFileIn(cache()) == 0; }));
    expectCleanImage();
}

// 65535 × 512 + 1 = 33553921 bytes, one byte more than 65535 sectors of 512 bytes. It goes onto a
// 48 MiB flash so that room is not the reason it is refused. The 5 MiB file goes onto a 4 MiB
// flash.
INSTANTIATE_TEST_SUITE_P(
    Cases, TavroctlMountRefusal,
    ::testing::Values(
        Refusal{"LargerThanFreeMemory", 4, 5 * 1024 * 1024, "big.mp3", "No space left on device"},
        Refusal{"LargerThanOneWriteCommand", 48, 0xFFFF * 512 + 1, "huge.mp3", "File too large"},
        Refusal{"NameLongerThanTheEntry", 4, 100, "averyveryverylongname12345.mp3",
                "File name too long"},
        Refusal{"NameThatWouldNotListAsItself", 4, 100, "name .mp3", "Invalid argument"}),
    [](const auto& test) { return std::string(test.param.name); });

// Writing over a file of the player: a check that fails before the old file is touched, or a
// failure after it was deleted (every write refused, the player pulled during the send).
struct Replacement {
    // name names the test case and error is the text cp must print.
    const char* name;
    std::size_t newBytes;
    std::string faults;  // for "tavroctl sim faults set"; empty for none
    // pulled tells the test to plug the player back in once the faults are cleared.
    bool pulled;
    const char* error;
};

// Each parameter is a failed write over an existing file.
class TavroctlMountReplacing : public TavroctlMount,
                               public ::testing::WithParamInterface<Replacement> {};

TEST_P(TavroctlMountReplacing, LosesNeitherTheOldFileNorTheImage) {
    attach();
    // The new file has the same name in another folder, so the second cp writes over the song on
    // the player.
    const fs::path old = pcFile("song.mp3", 20000, 11);
    const auto oldBytes = readFileBytes(old);
    fs::create_directories(pc("new"));
    const fs::path newer = pc("new") / "song.mp3";
    writeFileBytes(newer, patternBytes(GetParam().newBytes, 12));
    auto mounted = mount();
    ASSERT_EQ(runTool("cp " + quoted(old) + " " + quoted(flash())).status, 0) << logText();
    // The faults are set only after the first copy, so only the replacement meets them.
    if (!GetParam().faults.empty()) {
        ASSERT_EQ(tavroctl("sim faults set " + GetParam().faults).status, 0);
    }

    const auto result = runTool("cp " + quoted(newer) + " " + quoted(flash()));
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find(GetParam().error), std::string::npos) << result.output;
    // A refused check leaves the old file in place; a failure after the delete leaves it on the
    // PC until the player takes it again.
    if (GetParam().faults.empty()) {
        EXPECT_EQ(onFlash("song.mp3"), oldBytes);
    } else {
        EXPECT_EQ(flashListing().find("song"), std::string::npos) << flashListing();
    }
    expectCleanImage();
    // The faults are cleared before the wait below, so the old file can go back to the player.
    ASSERT_EQ(tavroctl("sim faults clear").status, 0);
    if (GetParam().pulled)
        player::markPluggedIn(folder_);
    // The next look at the player finds the old file there again.
    ASSERT_TRUE(waitFor([&] {
        return runTool("ls " + quoted(flash())).status == 0 && onFlash("song.mp3") == oldBytes;
    })) << flashListing()
        << logText();
    // After the recovery, the Flash folder lists exactly the decoded view and the old song.
    EXPECT_EQ(runTool("ls " + quoted(flash())).output, "decoded\nsong.mp3\n");
    expectCleanImage();
    // The mount's copy of the old file goes once it is back.
    EXPECT_TRUE(waitFor([&] { return largestFileIn(cache()) == 0; }));
}

// 5 MiB does not fit a 4 MiB flash even with the old file's 20000 bytes freed.
INSTANTIATE_TEST_SUITE_P(
    Failures, TavroctlMountReplacing,
    ::testing::Values(Replacement{"LargerThanTheRoomTheOldFileLeaves", 5 * 1024 * 1024, "", false,
                                  "No space left on device"},
                      Replacement{"EveryWriteRefused", 300000, "--fail-command 0", false,
                                  "Input/output error"},
                      Replacement{"PlayerPulledDuringTheSend", 300000, "--remove-at 100000", true,
                                  "Input/output error"}),
    [](const auto& test) { return std::string(test.param.name); });

// Every write fails, so the old song cannot go back. At unmount, the log must name the file on the
// PC that keeps it.
TEST_F(TavroctlMount, AReplacedFileThatCannotGoBackIsKeptOnThePcAtTheEnd) {
    attach();
    const fs::path old = pcFile("song.mp3", 20000, 13);
    fs::create_directories(pc("new"));
    const fs::path newer = pc("new") / "song.mp3";
    writeFileBytes(newer, patternBytes(300000, 14));
    auto mounted = mount();
    ASSERT_EQ(runTool("cp " + quoted(old) + " " + quoted(flash())).status, 0) << logText();
    ASSERT_EQ(tavroctl("sim faults set --fail-command 0").status, 0);
    EXPECT_NE(runTool("cp " + quoted(newer) + " " + quoted(flash())).status, 0);
    EXPECT_EQ(tavroctl("unmount " + quoted(mountPoint())).status, 0);
    EXPECT_TRUE(mounted->waitForEnd());
    const std::string log = logText();
    const std::string said = "could not go back to the player; it is kept in ";
    const auto at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    const auto from = at + said.size();
    // The kept path runs from the end of the message to the end of its line in the log.
    const fs::path kept = log.substr(from, log.find('\n', from) - from);
    EXPECT_EQ(readFileBytes(kept), readFileBytes(old)) << kept;
    ASSERT_EQ(tavroctl("sim faults clear").status, 0);
    EXPECT_EQ(flashListing().find("song"), std::string::npos) << flashListing();
    expectCleanImage();
}

// name selects how TMPDIR is broken, and reason is the error text the mount must give.
struct TmpdirCase {
    const char* name;
    const char* reason;
};

// Each parameter is one TMPDIR the mount cannot make a file in.
class TavroctlMountTmpdir : public TavroctlMount,
                            public ::testing::WithParamInterface<TmpdirCase> {};

// The mount's private copies live in TMPDIR: when it cannot hold them, an open fails with EIO and
// the mount says why on its stderr; the player is left as it was.
TEST_P(TavroctlMountTmpdir, AnOpenFailsWithEioAndTheReason) {
    attach();
    // The song is sent with tavroctl before the mount, so there is a file to open through it.
    const fs::path song = pcFile("song.mp3", 5000, 3);
    ASSERT_EQ(tavroctl("download " + quoted(song)).status, 0);
    const std::string name = GetParam().name;
    // By default TMPDIR names a folder that does not exist.
    fs::path tmpdir = machine_.root() / "missing";
    std::string prefix;
    if (name == "AFile") {
        tmpdir = machine_.root() / "file";
        writeFileBytes(tmpdir, {1});
    } else if (name == "ReadOnly") {
        tmpdir = machine_.root() / "readonly";
        fs::create_directory(tmpdir);
        // With mode 0500 on the folder, only the owner can read and enter it and nobody can write
        // to it.
        fs::permissions(tmpdir, fs::perms::owner_read | fs::perms::owner_exec);
        // As root, without the capabilities that bypass file permissions.
        if (::geteuid() == 0)
            prefix = " setpriv --bounding-set -dac_override,-dac_read_search";
    }
    // The second TMPDIR comes later on the shell command line, so it overrides the one
    // environment() sets. The setpriv prefix, when set, runs tavroctl itself.
    const auto mounted = std::make_unique<Mount>(
        mountPoint(), folder_, environment() + " TMPDIR=" + quoted(tmpdir) + prefix, "", log());
    ASSERT_TRUE(mounted->ready()) << logText();
    const auto read = runTool("dd status=none of=/dev/null if=" + quoted(flash() / "song.mp3"));
    EXPECT_NE(read.output.find("Input/output error"), std::string::npos) << read.output;
    EXPECT_NE(logText().find("tavroctl mount: cannot make a temporary file in " + tmpdir.string() +
                             " (TMPDIR): " + GetParam().reason),
              std::string::npos)
        << logText();
    // "terminate" must not appear in the log: it is the text the C++ runtime prints when an
    // exception escapes.
    EXPECT_EQ(logText().find("terminate"), std::string::npos) << logText();
    EXPECT_EQ(onFlash("song.mp3"), readFileBytes(song));
    expectCleanImage();
}

INSTANTIATE_TEST_SUITE_P(Folders, TavroctlMountTmpdir,
                         ::testing::Values(TmpdirCase{"Missing", "No such file or directory"},
                                           TmpdirCase{"AFile", "Not a directory"},
                                           TmpdirCase{"ReadOnly", "Permission denied"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(TavroctlMount, RenameFoldersModesAndLinksAreRefused) {
    attach();
    putOnFlash(pcFile("KEEP.MP3", 1000, 6));
    auto mounted = mount();
    const std::string listed = runTool("ls " + quoted(flash())).output;
    const fs::path file = flash() / "KEEP.MP3";
    ASSERT_TRUE(fs::exists(file)) << listed;
    // A rename, a new folder, a mode change, a hard link and a symbolic link must each fail with
    // EPERM and leave the listing and the file's bytes as they were.
    for (const std::string& command :
         {"mv " + quoted(file) + " " + quoted(flash() / "other.mp3"),
          "mkdir " + quoted(flash() / "folder"), "chmod 600 " + quoted(file),
          "ln " + quoted(file) + " " + quoted(flash() / "hard.mp3"),
          "ln -s " + quoted(file) + " " + quoted(flash() / "soft.mp3")}) {
        const auto result = runTool(command);
        EXPECT_NE(result.status, 0) << command;
        EXPECT_NE(result.output.find("Operation not permitted"), std::string::npos)
            << command << ": " << result.output;
    }
    EXPECT_EQ(runTool("ls " + quoted(flash())).output, listed);
    EXPECT_EQ(onFlash("KEEP.MP3"), readFileBytes(pc("KEEP.MP3")));
    expectCleanImage();
}

TEST_F(TavroctlMount, TheMountHoldsThePlayerAgainstOtherRuns) {
    attach();
    auto mounted = mount();
    // While the mount holds the player, another tavroctl run exits 1 and names the holding
    // process. "sim list" reports the same process.
    const auto listed = tavroctl("list");
    EXPECT_EQ(listed.status, 1);
    const auto holder = platform::machine::playerHolder(folder_);
    ASSERT_TRUE(holder.has_value());
    EXPECT_NE(listed.output.find("in use by process " + std::to_string(*holder)), std::string::npos)
        << listed.output;
    EXPECT_NE(tavroctl("sim list").output.find("in use by process " + std::to_string(*holder)),
              std::string::npos);
}

TEST_F(TavroctlMount, UnmountWithAFileOpenSendsItWholeAtItsClose) {
    attach();
    auto mounted = mount();
    const auto bytes = patternBytes(300000, 7);
    const int file = ::open((flash() / "open.mp3").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    // 100000 bytes are written before the unmount and 200000 after it, through the still-open
    // handle. The close must send all 300000, and the process must end only after that.
    ASSERT_EQ(::write(file, bytes.data(), 100000), 100000);
    const auto result = tavroctl("unmount " + quoted(mountPoint()));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(isTavroMount(mountPoint()));
    ASSERT_EQ(::write(file, bytes.data() + 100000, 200000), 200000);
    EXPECT_EQ(::close(file), 0);
    EXPECT_TRUE(mounted->waitForEnd());
    EXPECT_EQ(onFlash("open.mp3"), bytes);
    expectCleanImage();
}

TEST_F(TavroctlMount, TerminatedWithAWritePendingSendsNothing) {
    attach();
    auto mounted = mount();
    const auto bytes = patternBytes(100000, 8);
    const int file = ::open((flash() / "cut.mp3").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // SIGTERM comes while the file is open with all of its bytes written. The process must end
    // without sending the file and must release the player.
    mounted->signal(SIGTERM);
    EXPECT_TRUE(mounted->waitForEnd());
    ::close(file);
    EXPECT_EQ(flashListing().find("cut.mp3"), std::string::npos);
    EXPECT_FALSE(platform::machine::playerHolder(folder_).has_value());
    expectCleanImage();
}

// The direction of the copy the player is pulled from.
enum class Direction { toPc, toPlayer };

class TavroctlMountPulled : public TavroctlMount,
                            public ::testing::WithParamInterface<Direction> {};

TEST_P(TavroctlMountPulled, DuringACopyFailsWithEioAndServesThePlayerPluggedInAgain) {
    const bool toPc = GetParam() == Direction::toPc;
    // A 16 MiB flash holds the 4 MiB song.
    attach(16);
    constexpr std::size_t kSongBytes = 4 * 1024 * 1024;
    const fs::path song = pcFile("song.mp3", kSongBytes, 9);
    auto mounted = mount();
    if (toPc) {
        ASSERT_EQ(runTool("cp " + quoted(song) + " " + quoted(flash())).status, 0) << logText();
    }
    // A second of the bus carries a sixteenth of the file.
    ASSERT_EQ(tavroctl("sim speed 262144").status, 0);
    fs::create_directories(pc("back"));
    Background copy("cp " + (toPc ? quoted(flash() / "song.mp3") + " " + quoted(pc("back"))
                                  : quoted(song) + " " + quoted(flash())));
    // The player goes while the file is on its way: once cp has written the first piece it read
    // out of the mount (to the PC), or once all of it is in the mount's own file (to the player).
    const fs::path back = pc("back") / "song.mp3";
    // The player is pulled once the copy is under way: to the PC, once cp has written some of it;
    // to the player, once the whole file sits in the mount's own copy in cache().
    ASSERT_TRUE(waitFor([&] {
        std::error_code error;
        return toPc ? fs::file_size(back, error) > 0 && !error
                    : largestFileIn(cache()) >= kSongBytes;
    }));
    player::markUnplugged(folder_);
    const auto copied = copy.finish();
    EXPECT_NE(copied.status, 0);
    EXPECT_NE(copied.output.find("Input/output error"), std::string::npos) << copied.output;
    // After the pull, cp fails with EIO, the mount stays, and listing the Flash folder fails. A
    // send to the player must leave no entry in a consistent image.
    EXPECT_TRUE(isTavroMount(mountPoint()));
    EXPECT_NE(runTool("ls " + quoted(flash())).status, 0);
    if (!toPc) {
        EXPECT_EQ(flashListing().find("song.mp3"), std::string::npos) << flashListing();
        expectCleanImage();
    }
    ASSERT_EQ(tavroctl("sim speed 0").status, 0);
    player::markPluggedIn(folder_);
    // Normal speed is restored before the plug-in, and the same copy must then succeed in full.
    ASSERT_TRUE(waitFor([&] { return runTool("ls " + quoted(flash())).status == 0; })) << logText();
    const auto again =
        runTool("cp " + (toPc ? quoted(flash() / "song.mp3") + " " + quoted(pc("back"))
                              : quoted(song) + " " + quoted(flash())));
    ASSERT_EQ(again.status, 0) << again.output << logText();
    EXPECT_EQ(toPc ? readFileBytes(pc("back") / "song.mp3") : onFlash("song.mp3"),
              readFileBytes(song));
    expectCleanImage();
}

INSTANTIATE_TEST_SUITE_P(Directions, TavroctlMountPulled,
                         ::testing::Values(Direction::toPc, Direction::toPlayer),
                         [](const auto& test) {
                             // The test names are ToPc and ToPlayer.
                             return test.param == Direction::toPc ? "ToPc" : "ToPlayer";
                         });

}  // namespace
