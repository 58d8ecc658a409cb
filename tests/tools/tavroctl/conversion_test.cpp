// tavroctl's conversions on transfer and its statuses at the edges of a job: a signal while the
// codec encodes or decodes stops it and nothing reaches the player or the PC; a signal at the
// last piece leaves what the exit status says; the decoded WAV file asks the upload's consent;
// a TMPDIR that cannot hold the encoded recording is one line. The player is read back with
// mtools and fsck.fat, the PC folder and TMPDIR by listing them.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/support/case_names.h"
#include "tests/support/terminal_session.h"
#include "tests/tools/tavroctl/tavroctl_fixture.h"

namespace tavroctl::test {
namespace {

class ConversionOnTransfer : public TavroctlDevice {
protected:
    void SetUp() override {
        TavroctlDevice::SetUp();
        fs::create_directories(temporary_);
    }
    static fs::path tolv() { return tests::binaryDir() / "bin" / "tolv"; }
    // Ten minutes of 44100 Hz stereo: its encoding takes long enough to be met by a signal.
    fs::path longWav() const {
        const fs::path wav = pc_ / "long.wav";
        const auto made = runTool("sox -n -r 44100 -c 2 -b 16 " + quoted(wav) + " trim 0 600 2>&1");
        EXPECT_EQ(made.status, 0) << made.output;
        return wav;
    }
    // A recording on the flash as talk.rec, sent as it is.
    void storeOnFlash(const std::vector<std::uint8_t>& recording) {
        const fs::path path = pc_ / "talk.rec";
        writeFileBytes(path, recording);
        const auto sent = run("download " + quoted(path));
        EXPECT_EQ(sent.status, 0) << sent.output;
        fs::remove(path);
    }
    // A TOLV3200 recording of a second's tone, encoded by tolv.
    std::vector<std::uint8_t> toneRecording() const {
        const fs::path wav = machine_.root() / "tone.wav";
        const fs::path recording = machine_.root() / "tone.rec";
        EXPECT_EQ(runTool("sox -n -r 8000 -c 1 -b 16 " + quoted(wav) + " synth 1 sine 440").status,
                  0);
        const auto encoded = runTool(quoted(tolv()) + " encode --format 3200 " + quoted(wav) + " " +
                                     quoted(recording));
        EXPECT_EQ(encoded.status, 0) << encoded.output;
        return readFileBytes(recording);
    }
    std::string outputText() const {
        std::ifstream in(output_);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The size of the largest file under folder that the process has open (a staged file
    // without a name counts): how far the file it writes there has come.
    static long long largestOpenUnder(pid_t pid, const fs::path& folder) {
        long long largest = -1;
        std::error_code error;
        for (const auto& entry :
             fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            const std::string target = fs::read_symlink(entry.path(), error).string();
            struct stat status {};
            if (!error && target.starts_with(folder.string()) &&
                ::stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
                largest = std::max<long long>(largest, status.st_size);
        }
        return largest;
    }
    // The largest file anywhere under folder, in bytes.
    static long long largestUnder(const fs::path& folder) {
        long long largest = -1;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            std::error_code sizeError;
            if (it->is_regular_file(sizeError))
                largest = std::max<long long>(largest, static_cast<long long>(it->file_size()));
        }
        return largest;
    }
    // What the player lists, by name.
    std::vector<std::string> playerNames() {
        std::vector<std::string> names;
        for (const auto& [name, size] : listed())
            names.push_back(name);
        return names;
    }

    fs::path temporary_ = machine_.root() / "tmp";
    fs::path output_ = machine_.root() / "output.txt";
};

struct SignalCase {
    const char* name;
    int signal;
};

const auto kSignals =
    ::testing::Values(SignalCase{"Interrupt", SIGINT}, SignalCase{"Terminate", SIGTERM},
                      SignalCase{"HangUp", SIGHUP});
const auto kSignalName = tests::namedBy([](const SignalCase& c) { return std::string(c.name); });

class StoppedConversion : public ConversionOnTransfer,
                          public ::testing::WithParamInterface<SignalCase> {};

// The signal goes once the encoder has written the first bytes of the recording in its folder
// of TMPDIR: the encoding stops, nothing is sent, the folder goes.
TEST_P(StoppedConversion, WhileEncodingSendsNothing) {
    const fs::path wav = longWav();
    const pid_t pid = startInBackground("download --convert " + quoted(wav), output_, temporary_);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitWhileRunning(pid, [&] { return largestUnder(temporary_) > 0; }))
        << outputText();
    ::kill(pid, GetParam().signal);
    EXPECT_EQ(finish(pid), 128 + GetParam().signal) << outputText();
    EXPECT_NE(outputText().find("tavroctl: stopped by "), std::string::npos) << outputText();
    EXPECT_TRUE(fs::is_empty(temporary_));
    EXPECT_EQ(namesIn(pc_), std::vector<std::string>{"long.wav"});
    EXPECT_TRUE(playerNames().empty());
    EXPECT_EQ(onFlash().find("long"), std::string::npos) << onFlash();
    expectCleanFlash();
}

// The signal goes once the decoded WAV file has grown past the recording's size: the decoding
// stops, and neither the WAV file nor the received recording is left on the PC.
TEST_P(StoppedConversion, WhileDecodingWritesNothing) {
    // Twenty minutes of low-rate frames (a first byte of mode 1): their decoding takes long
    // enough to be met by a signal.
    std::vector<std::uint8_t> recording = patternBytes(40'000 * 18, 8);
    recording[0] = 0x45;
    storeOnFlash(recording);
    const pid_t pid = startInBackground("upload --convert 1 " + quoted(pc_), output_, temporary_);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitWhileRunning(pid, [&] {
        return largestOpenUnder(pid, pc_) > static_cast<long long>(recording.size());
    })) << outputText();
    ::kill(pid, GetParam().signal);
    EXPECT_EQ(finish(pid), 128 + GetParam().signal) << outputText();
    EXPECT_NE(outputText().find("tavroctl: stopped by "), std::string::npos) << outputText();
    EXPECT_TRUE(namesIn(pc_).empty());
    EXPECT_TRUE(fs::is_empty(temporary_));
    EXPECT_EQ(playerNames(), std::vector<std::string>{"talk.rec"});
    EXPECT_EQ(onFlash("talk.rec"), recording);
    expectCleanFlash();
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedConversion, kSignals, kSignalName);

// Ctrl-C on the terminal while the encoder's bar stands at 1 %.
TEST_F(ConversionOnTransfer, CtrlCOnTheEncodersBarSendsNothing) {
    const fs::path wav = longWav();
    tests::TerminalSession session({"env", "TAVRO_SYSTEM_ROOT=" + machine_.root().string(),
                                    "TMPDIR=" + temporary_.string(),
                                    (tests::binaryDir() / "bin" / "tavroctl").string(), "download",
                                    "--convert", wav.string()});
    ASSERT_TRUE(session.waitFor("TOLV3200 Encoding ...")) << session.output();
    ASSERT_TRUE(session.waitFor("] 1%")) << session.output();
    session.type("\x03");
    EXPECT_EQ(session.finish(), 130) << session.output();
    EXPECT_NE(session.output().find("tavroctl: stopped by Interrupt"), std::string::npos)
        << session.output();
    EXPECT_TRUE(fs::is_empty(temporary_));
    EXPECT_TRUE(playerNames().empty());
    expectCleanFlash();
}

// A signal that meets the last piece of a transfer: once all but the last piece are through, it
// either keeps the file from being made (128 + n, nothing new) or comes too late (0, the whole
// file): the status tells which, and nothing half-made is left.
struct LastPieceCase {
    const char* name;
    bool upload;
};

class LastPiece : public ConversionOnTransfer,
                  public ::testing::WithParamInterface<LastPieceCase> {};

TEST_P(LastPiece, LeavesWhatTheStatusSays) {
    // A last piece long enough on the slowed bus to be met.
    constexpr std::size_t kSize = 3 * 65536 + 60000;
    const std::vector<std::uint8_t> content = patternBytes(kSize, 21);
    const pid_t pid = startSlowTransfer(content, GetParam().upload, output_, temporary_);
    ASSERT_GT(pid, 0);
    // An upload has its first three pieces in the staged file; a download has read its PC
    // file to the end.
    const auto atLastPiece = [&] {
        if (GetParam().upload)
            return largestOpenUnder(pid, pc_) >= 3 * 65536;
        const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(descriptors, error)) {
            if (fs::read_symlink(entry.path(), error) != pc_ / "big.mp3")
                continue;
            std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                               entry.path().filename().string());
            std::string key;
            long long position = 0;
            if (info >> key >> position && position == static_cast<long long>(kSize))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(waitWhileRunning(pid, atLastPiece)) << outputText();
    ::kill(pid, SIGINT);
    const int status = finish(pid);
    ASSERT_EQ(run("sim speed 0").status, 0);
    if (status == 130) {
        EXPECT_NE(outputText().find("tavroctl: stopped by Interrupt"), std::string::npos)
            << outputText();
        EXPECT_EQ(namesIn(pc_), GetParam().upload ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"big.mp3"});
        EXPECT_EQ(playerNames(), GetParam().upload ? std::vector<std::string>{"big.mp3"}
                                                   : std::vector<std::string>{});
    } else {
        EXPECT_EQ(status, 0) << outputText();
        EXPECT_EQ(outputText().find("stopped"), std::string::npos) << outputText();
        EXPECT_EQ(readFileBytes(pc_ / "big.mp3"), content);
        EXPECT_EQ(onFlash("big.mp3"), content);
    }
    EXPECT_TRUE(fs::is_empty(temporary_));
    expectCleanFlash();
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, LastPiece,
    ::testing::Values(LastPieceCase{"Upload", true}, LastPieceCase{"Download", false}),
    tests::namedBy([](const LastPieceCase& c) { return std::string(c.name); }));

// The WAV file decoded from a recording replaces one of its name only with --replace, and then in
// its place; without it nothing is written.
TEST_F(ConversionOnTransfer, TheDecodedWavAsksTheUploadsConsent) {
    const auto recording = toneRecording();
    storeOnFlash(recording);
    const std::vector<std::uint8_t> earlier = patternBytes(300, 4);
    writeFileBytes(pc_ / "talk.wav", earlier);
    const auto refused = run("upload --convert 1 " + quoted(pc_));
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("tavroctl: not done without --replace; it would ask \"Replace "
                                  "The Existing File talk.wav?\""),
              std::string::npos)
        << refused.output;
    EXPECT_EQ(namesIn(pc_), std::vector<std::string>{"talk.wav"});
    EXPECT_EQ(readFileBytes(pc_ / "talk.wav"), earlier);

    const auto replaced = stdoutOf("upload --convert --replace 1 " + quoted(pc_));
    EXPECT_EQ(replaced.status, 0) << replaced.output;
    EXPECT_EQ(replaced.output, (pc_ / "talk.wav").string() + "\n");
    EXPECT_EQ(namesIn(pc_), std::vector<std::string>{"talk.wav"});
    const auto samples = runTool("soxi -s " + quoted(pc_ / "talk.wav"));
    ASSERT_EQ(samples.status, 0) << samples.output;
    EXPECT_EQ(std::stoul(samples.output), recording.size() * 2);
    EXPECT_EQ(playerNames(), std::vector<std::string>{"talk.rec"});
}

struct TmpdirCase {
    std::string name;
    std::string reason;
};

class UnusableTmpdir : public ConversionOnTransfer,
                       public ::testing::WithParamInterface<TmpdirCase> {};

// Encoding before a download needs a folder in TMPDIR: without one the command says so in one
// line and sends nothing.
TEST_P(UnusableTmpdir, DownloadConvertIsOneLineAndSendsNothing) {
    const fs::path wav = pc_ / "talk.wav";
    ASSERT_EQ(runTool("sox -n -r 8000 -c 1 -b 16 " + quoted(wav) + " synth 1 sine 440").status, 0);
    fs::path tmpdir = machine_.root() / "missing";
    std::string prefix;
    if (GetParam().name == "AFile") {
        tmpdir = machine_.root() / "file";
        writeFileBytes(tmpdir, {1});
    } else if (GetParam().name == "ReadOnly") {
        tmpdir = machine_.root() / "readonly";
        fs::create_directory(tmpdir);
        fs::permissions(tmpdir, fs::perms::owner_read | fs::perms::owner_exec);
        // As root, without the capabilities that bypass file permissions.
        if (::geteuid() == 0)
            prefix = "setpriv --bounding-set -dac_override,-dac_read_search ";
    }
    const auto result =
        runTool("TMPDIR=" + quoted(tmpdir) + " TAVRO_SYSTEM_ROOT=" + quoted(machine_.root()) + " " +
                prefix + quoted(tests::binaryDir() / "bin" / "tavroctl") + " download --convert " +
                quoted(wav));
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_EQ(result.output, "tavroctl: cannot make a temporary file in " + tmpdir.string() +
                                 " (TMPDIR): " + GetParam().reason + "\n");
    EXPECT_EQ(namesIn(pc_), std::vector<std::string>{"talk.wav"});
    EXPECT_TRUE(playerNames().empty());
    expectCleanFlash();
}

INSTANTIATE_TEST_SUITE_P(Folders, UnusableTmpdir,
                         ::testing::Values(TmpdirCase{"Missing", "No such file or directory"},
                                           TmpdirCase{"AFile", "Not a directory"},
                                           TmpdirCase{"ReadOnly", "Permission denied"}),
                         tests::namedBy([](const TmpdirCase& c) { return c.name; }));

}  // namespace
}  // namespace tavroctl::test
