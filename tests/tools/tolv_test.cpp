// The tolv command: its command line, and whole runs of the built program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "tests/codec/frame/test_files.h"
#include "tests/support/case_names.h"
#include "tests/support/source_tree.h"
#include "tests/support/terminal_session.h"
#include "tools/tolv/codec_choice.h"
#include "tools/tolv/input_checks.h"

namespace tolv {
namespace {

using transform::testing::CommandResult;
using transform::testing::runCommand;
using transform::testing::ScratchDir;

namespace fs = std::filesystem;

struct FirstByteCase {
    std::optional<std::uint8_t> firstByte;
    std::optional<std::string> decoder;
};

TEST(TolvCommand, FirstByteChoosesTheDecoder) {
    const std::vector<FirstByteCase> cases{
        {0x02, "DETOLV3200"}, {0x0F, "DETOLV3200"}, {std::nullopt, "DETOLV3200"},
        {0x40, "DETOLV480"},  {0x45, "DETOLV480"},  {0x9C, "DETOLV480"},
        {0xBF, "DETOLV480"},  {0x12, std::nullopt}, {0x3F, std::nullopt},
        {0xC0, std::nullopt}, {0xF1, std::nullopt},
    };
    for (const FirstByteCase& c : cases) {
        EXPECT_EQ(DecoderForFirstByte(c.firstByte), c.decoder)
            << (c.firstByte ? static_cast<int>(*c.firstByte) : -1);
        std::vector<std::uint8_t> stream(40, 0x33);
        if (c.firstByte)
            stream[0] = *c.firstByte;
        else
            stream.clear();
        const DecoderChoice choice = ChooseDecoder(stream);
        EXPECT_EQ(choice.exportName, c.decoder.value_or(""));
        EXPECT_FALSE(choice.reason.empty());
    }
}

TEST(TolvCommand, ParsesConversions) {
    struct Case {
        std::vector<std::string> arguments;
        const char* exportName;
        bool force;
    };
    const std::vector<Case> cases{
        {{"encode", "--format", "3200", "a.wav", "b.rec"}, "ENTOLV3200", false},
        {{"encode", "a.wav", "b.rec", "--format=720"}, "ENTOLV720", false},
        {{"encode", "--force", "--format=480", "a.wav", "b.rec"}, "ENTOLV480", true},
        {{"decode", "--format", "480", "a.rec", "b.wav", "-y"}, "DETOLV480", true},
        {{"decode", "a.rec", "b.wav"}, "DETOLV3200", false},
    };
    for (const Case& c : cases) {
        const ParsedCommand parsed = ParseCommand(c.arguments);
        ASSERT_EQ(parsed.kind, ParsedCommand::Kind::convert) << parsed.error;
        EXPECT_EQ(ExportFor(parsed.conversion), c.exportName);
        EXPECT_EQ(parsed.conversion.force, c.force);
    }
    const ParsedCommand paths = ParseCommand({"encode", "--format", "3200", "a.wav", "b.rec"});
    EXPECT_EQ(paths.conversion.input, "a.wav");
    EXPECT_EQ(paths.conversion.output, "b.rec");
    EXPECT_FALSE(ParseCommand({"decode", "a.rec", "b.wav"}).conversion.format.has_value());
}

TEST(TolvCommand, RejectsIncompleteCommandLines) {
    const std::vector<std::vector<std::string>> cases{
        {},
        {"encode", "a.wav", "b.rec"},
        {"encode", "--format", "999", "a.wav", "b.rec"},
        {"encode", "--format"},
        {"decode", "a.rec"},
        {"decode", "a.rec", "b.wav", "c.wav"},
        {"transcode", "a", "b"},
    };
    for (const auto& arguments : cases) {
        const ParsedCommand parsed = ParseCommand(arguments);
        EXPECT_EQ(parsed.kind, ParsedCommand::Kind::usageError)
            << ::testing::PrintToString(arguments);
        EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(TolvCommand, AFormatThatTheFirstByteContradictsIsNamed) {
    struct Case {
        std::string format;
        std::vector<std::uint8_t> head;
        bool refused;
    };
    const std::vector<Case> cases{
        {"3200", {0x05, 0x77}, false}, {"480", {0x45}, false}, {"720", {0x9C}, false},
        {"480", {0x05, 0x77}, true},   {"720", {0x0F}, true},  {"3200", {0x45}, true},
        {"3200", {0xBF}, true},        {"480", {0xE1}, false}, {"3200", {}, false},
    };
    for (const Case& c : cases) {
        const auto mismatch = FormatMismatch(c.format, c.head);
        EXPECT_EQ(mismatch.has_value(), c.refused)
            << c.format << " " << ::testing::PrintToString(c.head);
        if (mismatch) {
            EXPECT_NE(mismatch->find("--force-format"), std::string::npos) << *mismatch;
            EXPECT_NE(mismatch->find("TOLV" + c.format), std::string::npos) << *mismatch;
        }
    }
    EXPECT_TRUE(ParseCommand({"decode", "--format", "480", "--force-format", "a.rec", "b.wav"})
                    .conversion.forceFormat);
    EXPECT_FALSE(ParseCommand({"decode", "a.rec", "b.wav"}).conversion.forceFormat);
    EXPECT_EQ(ParseCommand({"encode", "--format", "480", "--force-format", "a.wav", "b.rec"}).kind,
              ParsedCommand::Kind::usageError);
}

// A WAV header built byte by byte: "RIFF", "WAVE", then the chunks given.
transform::testing::Bytes riffWith(const std::vector<std::pair<std::string, std::uint32_t>>& chunks,
                                   std::size_t contentBytes) {
    transform::testing::Bytes bytes;
    transform::testing::putText(bytes, "RIFF");
    transform::testing::put32(bytes, 0);
    transform::testing::putText(bytes, "WAVE");
    for (const auto& [tag, size] : chunks) {
        transform::testing::putText(bytes, tag);
        transform::testing::put32(bytes, size);
        if (tag != "data")
            bytes.resize(bytes.size() + size + (size & 1u), 0);
    }
    bytes.resize(bytes.size() + contentBytes, 0);
    return bytes;
}

TEST(TolvCommand, AWavShorterThanItsDataChunkIsMeasured) {
    struct Case {
        const char* what;
        transform::testing::Bytes head;
        std::uint64_t length;
        std::optional<std::uint64_t> missing;
    };
    const auto plain = riffWith({{"fmt ", 16}, {"data", 178460}}, 100);
    const auto odd = riffWith({{"fmt ", 16}, {"LIST", 5}, {"data", 1000}}, 10);
    const std::vector<Case> cases{
        {"cut short", plain, 20000, 178504 - 20000},
        {"whole", plain, 178504, std::nullopt},
        {"longer than said", plain, 200000, std::nullopt},
        {"odd chunk padded", odd, 100, 12 + 24 + 14 + 8 + 1000 - 100},
        {"size of a stream", riffWith({{"fmt ", 16}, {"data", 0xFFFFFFFF}}, 10), 100, std::nullopt},
        {"no data chunk yet", riffWith({{"fmt ", 16}}, 0), 36, std::nullopt},
        {"no WAV", transform::testing::Bytes(64, 0x42), 64, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MissingWavBytes(c.head, c.length), c.missing) << c.what;
    EXPECT_TRUE(StartsAsAudio(plain));
    EXPECT_TRUE(StartsAsAudio(transform::testing::Bytes{0x00, 0xFF, 0x00, 0xFF, 1}));
    EXPECT_FALSE(StartsAsAudio(transform::testing::Bytes(8, 0)));
    EXPECT_FALSE(StartsAsAudio(transform::testing::Bytes{'R', 'I', 'F'}));
}

std::string tolvProgram() {
    return tests::binaryDir().string() + "/bin/tolv";
}

CommandResult runTolv(const std::string& arguments) {
    return runCommand(tolvProgram() + " " + arguments + " 2>&1 </dev/null");
}

TEST(TolvProgram, HelpDocumentsBothCommands) {
    const CommandResult help = runTolv("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("tolv encode --format 3200|480|720 IN OUT"), std::string::npos);
    EXPECT_NE(help.output.find("tolv decode [--format 3200|480|720] IN OUT"), std::string::npos);
    EXPECT_EQ(runCommand(tolvProgram() + " --help 2>/dev/null").output.substr(0, 6), "Usage:");
}

// A usage error: one line naming the problem, then the usage, all on stderr; exit status 2.
TEST(TolvProgram, UsageErrorsGoToStderrWithStatusTwo) {
    for (const char* arguments :
         {"frobnicate", "encode a.wav", "encode --format 999 a b", "decode --format=3200 a.rec"}) {
        const CommandResult onStdout = runCommand(tolvProgram() + " " + arguments + " 2>/dev/null");
        EXPECT_EQ(onStdout.exitCode, 2) << arguments;
        EXPECT_EQ(onStdout.output, "") << arguments;
        const CommandResult onStderr =
            runCommand(tolvProgram() + " " + arguments + " 2>&1 >/dev/null");
        EXPECT_TRUE(onStderr.output.starts_with("tolv: ")) << onStderr.output;
        const auto firstLineEnd = onStderr.output.find('\n');
        ASSERT_NE(firstLineEnd, std::string::npos) << arguments;
        EXPECT_TRUE(onStderr.output.substr(firstLineEnd + 1).starts_with("Usage:")) << arguments;
    }
}

TEST(TolvProgram, EncodesACdQualityFileAndDecodesIt) {
    ScratchDir dir;
    const std::string in = dir.path("talk.wav");
    ASSERT_EQ(
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + in + "' synth 1.5 sine 440 2>&1").exitCode, 0);
    const CommandResult encoded =
        runTolv("encode --format 3200 '" + in + "' '" + dir.path("talk.rec") + "'");
    EXPECT_EQ(encoded.exitCode, 0) << encoded.output;
    EXPECT_EQ(encoded.output, "");  // no progress bar when stderr is no terminal
    EXPECT_FALSE(fs::exists(dir.path("talktmp.tmp")));
    EXPECT_NEAR(static_cast<double>(fs::file_size(dir.path("talk.rec"))), 6000, 2);

    const CommandResult decoded =
        runTolv("decode '" + dir.path("talk.rec") + "' '" + dir.path("back.wav") + "'");
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
    const auto info = transform::testing::soxInfo(dir.path("back.wav"));
    EXPECT_EQ(info.rate, 8000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.samples, 2 * static_cast<long>(fs::file_size(dir.path("talk.rec"))));
}

TEST(TolvProgram, FailedConversionsExitWithOneAndTheLibrarysMessage) {
    ScratchDir dir;
    const CommandResult missing =
        runTolv("encode --format 3200 '" + dir.path("none.wav") + "' '" + dir.path("x.rec") + "'");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(
        missing.output.find("cannot open " + dir.path("none.wav") + ": No such file or directory"),
        std::string::npos)
        << missing.output;

    transform::testing::writeFile(dir.path("garbage.wav"), transform::testing::Bytes(64, 0x42));
    const CommandResult garbage = runTolv("encode --format 3200 '" + dir.path("garbage.wav") +
                                          "' '" + dir.path("x.rec") + "'");
    EXPECT_EQ(garbage.exitCode, 1);
    EXPECT_NE(garbage.output.find("is neither a Quendra nor RIFF file format"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path("x.rec")));
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// A 16-bit 44100 Hz stereo WAV of a tone, made by sox.
void makeCdWav(const std::string& path, double seconds) {
    ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 -b 16 " + quoted(path) + " synth " +
                         std::to_string(seconds) + " sine 440 2>&1")
                  .exitCode,
              0);
}

TEST(TolvProgram, AnOutputNamingTheInputNeverReplacesIt) {
    ScratchDir dir;
    const std::string talk = dir.path("talk.wav");
    makeCdWav(talk, 0.5);
    const transform::testing::Bytes original = transform::testing::readFile(talk);
    for (const std::string& arguments :
         {"encode --format 3200 " + quoted(talk) + " " + quoted(talk),
          "encode --format 3200 --force " + quoted(talk) + " " + quoted(dir.path("./talk.wav")),
          "encode --format=480 -y " + quoted(talk) + " " + quoted(talk)}) {
        const CommandResult run = runTolv(arguments);
        EXPECT_EQ(run.exitCode, 1) << arguments;
        EXPECT_NE(run.output.find("is the input file"), std::string::npos) << run.output;
        EXPECT_EQ(transform::testing::readFile(talk), original) << arguments;
        EXPECT_EQ(dir.files(), std::vector<std::string>{"talk.wav"});
    }
}

TEST(TolvProgram, AnExistingOutputIsReplacedOnlyWithForce) {
    ScratchDir dir;
    makeCdWav(dir.path("talk.wav"), 0.5);
    transform::testing::writeFile(dir.path("old.rec"), {1, 2, 3});
    const std::string arguments =
        "encode --format 3200 " + quoted(dir.path("talk.wav")) + " " + quoted(dir.path("old.rec"));
    const CommandResult refused = runTolv(arguments);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("--force"), std::string::npos) << refused.output;
    EXPECT_EQ(transform::testing::readFile(dir.path("old.rec")),
              (transform::testing::Bytes{1, 2, 3}));

    const CommandResult forced = runTolv(arguments + " --force");
    EXPECT_EQ(forced.exitCode, 0) << forced.output;
    EXPECT_GT(fs::file_size(dir.path("old.rec")), 1000u);
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"old.rec", "talk.wav"}));
}

TEST(TolvProgram, DecodingAWavFileIsRefused) {
    ScratchDir dir;
    makeCdWav(dir.path("talk.wav"), 0.2);
    transform::testing::writeFile(dir.path("talk.rec"), {0x0F, 0x77});
    const transform::testing::Bytes wav = transform::testing::readFile(dir.path("talk.wav"));
    // Arguments the wrong way round: the recording would be the output.
    const CommandResult swapped = runTolv("decode --force " + quoted(dir.path("talk.wav")) + " " +
                                          quoted(dir.path("talk.rec")));
    EXPECT_EQ(swapped.exitCode, 1);
    EXPECT_NE(swapped.output.find("is a WAV file, not a recording"), std::string::npos);
    EXPECT_EQ(transform::testing::readFile(dir.path("talk.rec")),
              (transform::testing::Bytes{0x0F, 0x77}));
    EXPECT_EQ(transform::testing::readFile(dir.path("talk.wav")), wav);
}

// Without --format the decoder that matches the encoder's stream is chosen and named on stderr;
// a pipe loses none of the bytes the choice looked at.
TEST(TolvProgram, DecodesEachOfItsOwnFormatsWithoutBeingTold) {
    for (const std::string& format : std::vector<std::string>{"480", "720", "3200"}) {
        ScratchDir dir;
        makeCdWav(dir.path("talk.wav"), 1.0);
        ASSERT_EQ(runTolv("encode --format " + format + " " + quoted(dir.path("talk.wav")) + " " +
                          quoted(dir.path("talk.rec")))
                      .exitCode,
                  0);
        const CommandResult told =
            runTolv("decode --format " + format + " " + quoted(dir.path("talk.rec")) + " " +
                    quoted(dir.path("told.wav")));
        ASSERT_EQ(told.exitCode, 0) << told.output;
        const CommandResult guessed = runTolv("decode " + quoted(dir.path("talk.rec")) + " " +
                                              quoted(dir.path("guessed.wav")));
        ASSERT_EQ(guessed.exitCode, 0) << guessed.output;
        const std::string decoder = format == "3200" ? "DETOLV3200" : "DETOLV480";
        EXPECT_NE(guessed.output.find("decoding with " + decoder), std::string::npos)
            << guessed.output;
        EXPECT_EQ(transform::testing::readFile(dir.path("guessed.wav")),
                  transform::testing::readFile(dir.path("told.wav")))
            << format;
        const CommandResult piped =
            runCommand("cat " + quoted(dir.path("talk.rec")) + " | " + tolvProgram() +
                       " decode /dev/stdin " + quoted(dir.path("piped.wav")) + " 2>&1");
        ASSERT_EQ(piped.exitCode, 0) << piped.output;
        EXPECT_EQ(transform::testing::readFile(dir.path("piped.wav")),
                  transform::testing::readFile(dir.path("told.wav")))
            << format;
    }
}

TEST(TolvProgram, FailuresLeaveNoOutputAndSayWhatIsWrong) {
    ScratchDir dir;
    // A "fmt " body shorter than 16 bytes: the library fails without a message of its own.
    transform::testing::Bytes shortFormat{'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'A', 'V', 'E',
                                          'f', 'm', 't', ' ', 8,  0, 0, 0, 1,   0,   1,   0};
    transform::testing::writeFile(dir.path("short.wav"), shortFormat);
    const CommandResult damaged = runTolv("encode --format 3200 " + quoted(dir.path("short.wav")) +
                                          " " + quoted(dir.path("out.rec")));
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_NE(damaged.output.find("incomplete or damaged WAV file"), std::string::npos)
        << damaged.output;
    EXPECT_EQ(damaged.output.find("did not complete"), std::string::npos);

    fs::create_directory(dir.path("folder"));
    const CommandResult folder =
        runTolv("decode " + quoted(dir.path("folder")) + " " + quoted(dir.path("out.wav")));
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_NE(folder.output.find("is a directory"), std::string::npos) << folder.output;

    EXPECT_EQ(dir.files(), (std::vector<std::string>{"folder", "short.wav"}));
}

// An input the user may not read is named with the system's reason. Root reads any file, so as
// root the program runs without the capabilities that bypass file permissions.
TEST(TolvProgram, AnUnreadableInputIsReportedAsPermissionDenied) {
    ScratchDir dir;
    makeCdWav(dir.path("talk.wav"), 0.1);
    fs::permissions(dir.path("talk.wav"), fs::perms::none);
    const std::string withoutOverride =
        ::geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search " : "";
    const CommandResult run =
        runCommand(withoutOverride + tolvProgram() + " encode --format 3200 " +
                   quoted(dir.path("talk.wav")) + " " + quoted(dir.path("talk.rec")) + " 2>&1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("Permission denied"), std::string::npos) << run.output;
    fs::permissions(dir.path("talk.wav"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"talk.wav"});
}

// A job started in the background of an interactive shell on a terminal runs to its end: it never
// changes the terminal's modes, which would stop it.
TEST(TolvProgram, ABackgroundJobIsNotStoppedByTheTerminal) {
    ScratchDir dir;
    makeCdWav(dir.path("talk.wav"), 0.5);
    // The job is a script, so its paths need no quoting inside the shell's own quotes.
    const std::string job = dir.path("job.sh");
    std::ofstream(job) << "exec " << tolvProgram() << " encode --format 3200 "
                       << quoted(dir.path("talk.wav")) << " " << quoted(dir.path("talk.rec"))
                       << "\n";
    const CommandResult run = runCommand("timeout 60 script -qec \"bash --norc -ic 'bash " + job +
                                         " & wait \\$!; echo status \\$?'\" /dev/null");
    EXPECT_NE(run.output.find("status 0"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(dir.path("talk.rec")));
}

// SIGTERM in the middle of a long resampling ends the job as Esc does: no partial output.
TEST(TolvProgram, TerminationRemovesTheTemporaryAndThePartialOutput) {
    ScratchDir dir;
    const std::string input = dir.path("long.wav");
    // Ten minutes of 44100 Hz stereo silence as a sparse file.
    constexpr std::uint32_t kDataBytes = 600u * 44100u * 4u;
    transform::testing::writeFile(
        input, transform::testing::makeWav(
                   {.channels = 2, .rate = 44100, .declaredDataBytes = kDataBytes}, {}));
    fs::resize_file(input, fs::file_size(input) + kDataBytes);
    // The signal goes once the output has its first bytes: the job is then in the middle of its
    // work. The output is an unnamed file in the folder, seen through the process's descriptors.
    const std::string outputStarted =
        "for f in /proc/$pid/fd/*; do case \"$(readlink \"$f\")\" in " +
        quoted(dir.root().string()) + "/\\#*) [ -s \"$f\" ] && exit 0;; esac; done; exit 1";
    const CommandResult run =
        runCommand("(" + tolvProgram() + " encode --format 3200 " + quoted(input) + " " +
                   quoted(dir.path("long.rec")) + " </dev/null 2>&1 & pid=$!; " +
                   "while kill -0 $pid 2>/dev/null && ! (" + outputStarted +
                   "); do sleep 0.01; done; kill -TERM $pid; wait $pid; echo \"status $?\")");
    EXPECT_NE(run.output.find("status 143"), std::string::npos) << run.output;
    EXPECT_EQ(dir.files(), std::vector<std::string>{"long.wav"});
}

// A low-rate recording whose last frame is cut short decodes as what it is, by its first byte.
TEST(TolvProgram, ATruncatedLowRateRecordingDecodesAsLowRate) {
    ScratchDir dir;
    makeCdWav(dir.path("talk.wav"), 0.5);
    ASSERT_EQ(runTolv("encode --format 720 " + quoted(dir.path("talk.wav")) + " " +
                      quoted(dir.path("talk.rec")))
                  .exitCode,
              0);
    fs::resize_file(dir.path("talk.rec"), fs::file_size(dir.path("talk.rec")) - 5);
    const CommandResult run =
        runTolv("decode " + quoted(dir.path("talk.rec")) + " " + quoted(dir.path("back.wav")));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("decoding with DETOLV480"), std::string::npos) << run.output;
    EXPECT_GT(transform::testing::soxInfo(dir.path("back.wav")).samples, 0);
}

// Outputs that are no regular files are written through, never replaced.
TEST(TolvProgram, ADeviceOrPipeAsOutputIsWrittenThrough) {
    ScratchDir dir;
    makeCdWav(dir.path("talk.wav"), 0.5);
    ASSERT_EQ(runTolv("encode --format 3200 " + quoted(dir.path("talk.wav")) + " " +
                      quoted(dir.path("talk.rec")))
                  .exitCode,
              0);
    const CommandResult piped =
        runCommand(tolvProgram() + " decode " + quoted(dir.path("talk.rec")) +
                   " /dev/stdout </dev/null 2>/dev/null | cat > " + quoted(dir.path("piped.wav")) +
                   "; echo $?");
    EXPECT_EQ(piped.output, "0");
    EXPECT_EQ(transform::testing::soxInfo(dir.path("piped.wav")).samples,
              2 * static_cast<long>(fs::file_size(dir.path("talk.rec"))));
    ASSERT_EQ(runCommand("mknod " + quoted(dir.path("mynull")) + " c 1 3").exitCode, 0);
    const CommandResult device =
        runTolv("decode -y " + quoted(dir.path("talk.rec")) + " " + quoted(dir.path("mynull")));
    EXPECT_EQ(device.exitCode, 0) << device.output;
    EXPECT_TRUE(fs::is_character_file(dir.path("mynull")));
}

// A signal during the copy of an endless input stops it and leaves nothing in the temporary
// folder; the signal goes once the copy has grown.
TEST(TolvProgram, AHangUpDuringTheCopyOfAStreamLeavesNoTemporaryFile) {
    ScratchDir dir;
    ScratchDir temporary;
    const CommandResult run = runCommand(
        "(TMPDIR=" + quoted(temporary.root().string()) + " " + tolvProgram() + " decode " +
        "--format 3200 /dev/zero " + quoted(dir.path("out.wav")) + " </dev/null 2>&1 & pid=$!; " +
        "while kill -0 $pid 2>/dev/null && [ -z \"$(find " + quoted(temporary.root().string()) +
        " -type f -size +0)\" ]; do sleep 0.01; done; kill -HUP $pid; wait $pid; " +
        "echo \"status $?\")");
    EXPECT_NE(run.output.find("status 129"), std::string::npos) << run.output;
    EXPECT_TRUE(temporary.files().empty());
    EXPECT_TRUE(dir.files().empty());
}

// On a terminal (a pseudo-terminal made by script): the bar is drawn, tells that Esc cancels, and
// stands at 100 when the job has completed.
TEST(TolvProgram, OnATerminalTheBarReachesOneHundred) {
    ScratchDir dir;
    makeCdWav(dir.path("talk.wav"), 0.5);
    const CommandResult run = runCommand("script -qec \"" + tolvProgram() +
                                         " encode --format 3200 " + quoted(dir.path("talk.wav")) +
                                         " " + quoted(dir.path("talk.rec")) + "\" /dev/null");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(
        run.output.find("TOLV3200 Encoding ... [########################################] 100%"),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("(Esc cancels)"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(dir.path("talk.rec")));
}

// Two minutes of a CD-quality tone: long enough that a key typed at the first percent of its
// encoding reaches the job in its middle.
std::string makeLongWav(const ScratchDir& dir) {
    const std::string path = dir.path("long.wav");
    makeCdWav(path, 120);
    return path;
}

struct CancelCase {
    std::string name;
    std::string keys;
    int status;
    std::string message;
    std::string helpPhrase;  // where --help states that status
};

class TolvCancellation : public ::testing::TestWithParam<CancelCase> {};

// Esc and Ctrl-C on the terminal cancel the job: tolv says so, exits with the status its help
// names and leaves no output.
TEST_P(TolvCancellation, SaysCancelledAndLeavesNoOutput) {
    const CancelCase& cancel = GetParam();
    ScratchDir dir;
    const std::string input = makeLongWav(dir);
    tests::TerminalSession session(
        {tolvProgram(), "encode", "--format", "3200", input, dir.path("long.rec")});
    ASSERT_TRUE(session.waitFor("] 1%")) << session.output();
    session.type(cancel.keys);
    EXPECT_EQ(session.finish(), cancel.status) << session.output();
    EXPECT_NE(session.output().find("tolv: " + cancel.message), std::string::npos)
        << session.output();
    EXPECT_EQ(session.output().find("damaged"), std::string::npos) << session.output();
    EXPECT_EQ(dir.files(), std::vector<std::string>{"long.wav"});
    EXPECT_NE(runTolv("--help").output.find(cancel.helpPhrase), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TolvCancellation,
    ::testing::Values(CancelCase{"Esc", "\x1b", 1, "cancelled (Esc)", "1 when it failed or Esc"},
                      CancelCase{"CtrlC", "\x03", 130, "cancelled (Interrupt)", "SIGINT (130)"}),
    tests::namedBy([](const CancelCase& cancel) { return cancel.name; }));

// Ctrl-Z stops a job on the terminal and bg lets it go on in the background, where it runs to
// its end: neither its key watcher nor the terminal modes it gives back stop it again.
TEST(TolvProgram, AJobStoppedWithCtrlZGoesOnInTheBackground) {
    ScratchDir dir;
    const std::string input = makeLongWav(dir);
    tests::TerminalSession shell({"bash", "--norc", "--noprofile", "-i"});
    shell.type("PS1='$ '; " + tolvProgram() + " encode --format 3200 " + quoted(input) + " " +
               quoted(dir.path("long.rec")) + "\n");
    ASSERT_TRUE(shell.waitFor("] 1%")) << shell.output();
    shell.type("\x1a");
    ASSERT_TRUE(shell.waitFor("Stopped")) << shell.output();
    shell.type("bg\n");
    shell.type("wait %1; echo \"job status $?\"\n");
    // The typed line is echoed as it is; the status is the expanded one.
    EXPECT_TRUE(shell.waitFor("job status 0")) << shell.output();
    shell.type("exit\n");
    shell.finish();
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"long.rec", "long.wav"}));
}

// The encoder's diagnostic remarks are tolv's own lines: with its prefix, each on a line of its
// own, beside the bar on a terminal.
TEST(TolvProgram, TheEncodersRemarksAreLinesOfItsOwn) {
    ScratchDir dir;
    const std::string input = dir.path("chirp.wav");
    // A sweep whose analysis finds fewer than ten roots in one frame (-R: a repeatable dither).
    ASSERT_EQ(
        runCommand("sox -R -n -r 8000 -c 1 -b 16 " + quoted(input) + " synth 4 sine 300-3000 2>&1")
            .exitCode,
        0);
    const CommandResult piped =
        runTolv("encode --format 480 " + quoted(input) + " " + quoted(dir.path("piped.rec")));
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.output, "tolv: OverFlow");

    tests::TerminalSession session(
        {tolvProgram(), "encode", "--format", "480", input, dir.path("shown.rec")});
    EXPECT_EQ(session.finish(), 0) << session.output();
    const std::string& shown = session.output();
    const std::string remark = "tolv: OverFlow\r\n";
    const auto at = shown.find(remark);
    ASSERT_NE(at, std::string::npos) << shown;
    // The bar's line is cleared for the remark, and the bar goes on below it.
    EXPECT_EQ(shown.substr(at - 4, 4), "\r\033[K");
    EXPECT_NE(shown.find("] 100%", at + remark.size()), std::string::npos) << shown;
}

// As root the program runs without the capabilities that bypass file permissions, so a folder
// without write permission is read-only for it too.
std::string withoutOverride() {
    return ::geteuid() == 0 ? "setpriv --bounding-set -dac_override,-dac_read_search " : "";
}

struct TmpdirCase {
    std::string name;
    std::string reason;
};

class TolvUnusableTmpdir : public ::testing::TestWithParam<TmpdirCase> {
protected:
    // Makes the unusable folder of the case inside dir.
    std::string unusable(const ScratchDir& dir) const {
        const std::string name = GetParam().name;
        if (name == "Missing")
            return dir.path("missing");
        if (name == "AFile") {
            transform::testing::writeFile(dir.path("file"), {1});
            return dir.path("file");
        }
        fs::create_directory(dir.path("readonly"));
        fs::permissions(dir.path("readonly"), fs::perms::owner_read | fs::perms::owner_exec);
        return dir.path("readonly");
    }
};

// Every run that needs a temporary file says in one line that it cannot have one, exits 1 and
// writes nothing: an input from a pipe, an output that is written through, both ways.
TEST_P(TolvUnusableTmpdir, IsOneLineAndExitStatusOne) {
    ScratchDir dir;
    makeCdWav(dir.path("talk.wav"), 0.2);
    ASSERT_EQ(runTolv("encode --format 3200 " + quoted(dir.path("talk.wav")) + " " +
                      quoted(dir.path("talk.rec")))
                  .exitCode,
              0);
    const std::string tmpdir = unusable(dir);
    const std::string run = "TMPDIR=" + quoted(tmpdir) + " " + withoutOverride() + tolvProgram();
    const std::vector<std::string> commands{
        "cat " + quoted(dir.path("talk.rec")) + " | " + run + " decode --format 3200 /dev/stdin " +
            quoted(dir.path("out.wav")),
        "cat " + quoted(dir.path("talk.rec")) + " | " + run + " decode -y /dev/stdin " +
            quoted(dir.path("out.wav")) + " 2>&1 | grep -v '^tolv: decoding with'",
        run + " decode " + quoted(dir.path("talk.rec")) + " /dev/null",
        run + " decode --format 3200 " + quoted(dir.path("talk.rec")) + " /dev/stdout | cat",
        "cat " + quoted(dir.path("talk.wav")) + " | " + run + " encode --format 480 /dev/stdin " +
            quoted(dir.path("out.rec")),
    };
    const auto before = dir.files();
    // A pipeline's status is tolv's: the commands run in bash with pipefail.
    ScratchDir scripts;
    for (const std::string& command : commands) {
        std::ofstream(scripts.path("run.sh")) << "set -o pipefail\n(" << command << ") 2>&1\n";
        const CommandResult result =
            runCommand("bash " + quoted(scripts.path("run.sh")) + " </dev/null");
        EXPECT_EQ(result.exitCode, 1) << command << "\n" << result.output;
        EXPECT_NE(result.output.find("tolv: cannot make a temporary file in " + tmpdir +
                                     " (TMPDIR): " + GetParam().reason),
                  std::string::npos)
            << command << "\n"
            << result.output;
        EXPECT_EQ(result.output.find("terminate"), std::string::npos) << result.output;
        EXPECT_EQ(dir.files(), before) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, TolvUnusableTmpdir,
                         ::testing::Values(TmpdirCase{"Missing", "No such file or directory"},
                                           TmpdirCase{"AFile", "Not a directory"},
                                           TmpdirCase{"ReadOnly", "Permission denied"}),
                         tests::namedBy([](const TmpdirCase& c) { return c.name; }));

// A --format that the first byte contradicts decodes nothing unless --force-format asks for it.
TEST(TolvProgram, AFormatTheFirstByteContradictsIsRefusedUnlessForced) {
    ScratchDir dir;
    makeCdWav(dir.path("talk.wav"), 0.5);
    for (const char* format : {"3200", "720"})
        ASSERT_EQ(
            runTolv("encode --format " + std::string(format) + " " + quoted(dir.path("talk.wav")) +
                    " " + quoted(dir.path(std::string(format) + ".rec")))
                .exitCode,
            0);
    struct Case {
        const char* recording;
        const char* format;
        const char* named;
    };
    for (const Case& c :
         {Case{"3200.rec", "480", "TOLV3200"}, Case{"720.rec", "3200", "low-rate"}}) {
        const std::string arguments = "decode --format " + std::string(c.format) + " " +
                                      quoted(dir.path(c.recording)) + " " +
                                      quoted(dir.path("out.wav"));
        const CommandResult refused = runTolv(arguments);
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        EXPECT_NE(refused.output.find("tolv: not decoding " + dir.path(c.recording) + " as TOLV" +
                                      c.format),
                  std::string::npos)
            << refused.output;
        EXPECT_NE(refused.output.find(c.named), std::string::npos) << refused.output;
        EXPECT_FALSE(fs::exists(dir.path("out.wav")));
        const CommandResult forced = runTolv(arguments + " --force-format");
        EXPECT_EQ(forced.exitCode, 0) << forced.output;
        EXPECT_GT(transform::testing::soxInfo(dir.path("out.wav")).samples, 0);
        fs::remove(dir.path("out.wav"));
    }
}

// A WAV file cut short is encoded as far as it goes, with a warning that names the missing bytes.
TEST(TolvProgram, AWavShorterThanItsHeaderSaysIsEncodedWithAWarning) {
    ScratchDir dir;
    const std::string whole = dir.path("whole.wav");
    ASSERT_EQ(
        runCommand("sox -n -r 8000 -c 1 -b 16 " + quoted(whole) + " synth 11.15 sine 440").exitCode,
        0);
    const auto wholeBytes = transform::testing::readFile(whole);
    // sox writes a 44-byte header whose data chunk runs to the end of the file.
    ASSERT_EQ(transform::testing::soxInfo(whole).samples * 2 + 44,
              static_cast<long>(wholeBytes.size()));
    constexpr std::size_t kKept = 20000;
    transform::testing::writeFile(
        dir.path("cut.wav"),
        transform::testing::Bytes(wholeBytes.begin(), wholeBytes.begin() + kKept));
    const CommandResult run = runTolv("encode --format 3200 " + quoted(dir.path("cut.wav")) + " " +
                                      quoted(dir.path("cut.rec")));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "tolv: warning: " + dir.path("cut.wav") + " ends " +
                              std::to_string(wholeBytes.size() - kKept) +
                              " bytes before the end of the samples its header announces; it is "
                              "encoded as far as it goes");
    // Two samples a byte.
    EXPECT_EQ(fs::file_size(dir.path("cut.rec")), (kKept - 44) / 2 / 2);
}

// An input that is no audio is refused by its first bytes: an endless device is never copied.
TEST(TolvProgram, AStreamThatIsNoAudioIsRefusedBeforeItIsCopied) {
    ScratchDir dir;
    ScratchDir temporary;
    for (const std::string& input : {std::string("/dev/zero"), std::string("/dev/stdin")}) {
        const CommandResult run =
            runCommand("printf 'hello, world' | TMPDIR=" + quoted(temporary.root().string()) + " " +
                       tolvProgram() + " encode --format 3200 " + input + " " +
                       quoted(dir.path("out.rec")) + " 2>&1");
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(run.output, "tolv: " + input +
                                  " is neither a WAV file nor a speech file (it starts with "
                                  "neither \"RIFF\" nor the speech file's bytes 00 FF 00 FF)");
        EXPECT_TRUE(temporary.files().empty());
        EXPECT_TRUE(dir.files().empty());
    }
}

// -y onto a symbolic link writes the file it names, also when that file does not exist yet.
TEST(TolvProgram, ForceOntoADanglingLinkWritesItsTarget) {
    ScratchDir dir;
    makeCdWav(dir.path("talk.wav"), 0.3);
    ASSERT_EQ(runTolv("encode --format 3200 " + quoted(dir.path("talk.wav")) + " " +
                      quoted(dir.path("talk.rec")))
                  .exitCode,
              0);
    fs::create_directory(dir.path("sub"));
    fs::create_symlink("sub/real.wav", dir.path("dl.wav"));
    const CommandResult run =
        runTolv("decode -y " + quoted(dir.path("talk.rec")) + " " + quoted(dir.path("dl.wav")));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(fs::is_symlink(dir.path("dl.wav")));
    EXPECT_EQ(transform::testing::soxInfo(dir.path("sub/real.wav")).samples,
              2 * static_cast<long>(fs::file_size(dir.path("talk.rec"))));
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"dl.wav", "sub", "talk.rec", "talk.wav"}));
}

// A signal that comes once the whole output is written either still keeps it from its name
// (exit 128 + n, nothing written) or comes too late to stop anything (exit 0, the whole output):
// the status tells which. Ctrl-C goes when the bar shows that every byte is through.
TEST(TolvProgram, ASignalAtTheLastByteLeavesWhatTheStatusSays) {
    ScratchDir dir;
    const std::string input = dir.path("talk.wav");
    ASSERT_EQ(
        runCommand("sox -n -r 8000 -c 1 -b 16 " + quoted(input) + " synth 20 sine 440").exitCode,
        0);
    const long recordingBytes = transform::testing::soxInfo(input).samples / 2;
    tests::TerminalSession session(
        {tolvProgram(), "encode", "--format", "3200", input, dir.path("talk.rec")});
    ASSERT_TRUE(session.waitFor("] 100%")) << session.output();
    session.type("\x03");
    const int status = session.finish();
    if (status == 130) {
        EXPECT_NE(session.output().find("tolv: cancelled (Interrupt)"), std::string::npos)
            << session.output();
        EXPECT_EQ(dir.files(), std::vector<std::string>{"talk.wav"});
    } else {
        EXPECT_EQ(status, 0) << session.output();
        EXPECT_EQ(static_cast<long>(fs::file_size(dir.path("talk.rec"))), recordingBytes);
    }
}

}  // namespace
}  // namespace tolv
