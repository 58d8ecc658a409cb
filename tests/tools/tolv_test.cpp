// The tolv command: its command line, and whole runs of the built program.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/codec/frame/test_files.h"
#include "tools/tolv/codec_choice.h"

namespace tolv {
namespace {

using transform::testing::CommandResult;
using transform::testing::runCommand;
using transform::testing::ScratchDir;

namespace fs = std::filesystem;

struct FirstByteCase {
    std::optional<std::uint8_t> firstByte;
    const char* decoder;
};

TEST(TolvCommand, FirstByteChoosesTheDecoder) {
    const std::vector<FirstByteCase> cases{
        {0x12, "DETOLV480"},  {0x2F, "DETOLV480"},          {0x10, "DETOLV480"},
        {0x45, "DETOLV3200"}, {0x02, "DETOLV3200"},         {0x30, "DETOLV3200"},
        {0xF1, "DETOLV3200"}, {std::nullopt, "DETOLV3200"},
    };
    for (const FirstByteCase& c : cases)
        EXPECT_EQ(DecoderForFirstByte(c.firstByte), c.decoder)
            << (c.firstByte ? static_cast<int>(*c.firstByte) : -1);
}

TEST(TolvCommand, ParsesConversions) {
    ScratchDir dir;
    transform::testing::writeFile(dir.path("low.rec"), {0x21, 0x00});
    struct Case {
        std::vector<std::string> arguments;
        const char* exportName;
    };
    const std::vector<Case> cases{
        {{"encode", "--format", "3200", "a.wav", "b.rec"}, "ENTOLV3200"},
        {{"encode", "a.wav", "b.rec", "--format=720"}, "ENTOLV720"},
        {{"decode", "--format", "480", "a.rec", "b.wav"}, "DETOLV480"},
        {{"decode", dir.path("low.rec"), "b.wav"}, "DETOLV480"},
        {{"decode", dir.path("absent.rec"), "b.wav"}, "DETOLV3200"},
    };
    for (const Case& c : cases) {
        const ParsedCommand parsed = ParseCommand(c.arguments);
        ASSERT_EQ(parsed.kind, ParsedCommand::Kind::convert) << parsed.error;
        EXPECT_EQ(parsed.conversion.exportName, c.exportName);
    }
    const ParsedCommand paths = ParseCommand({"encode", "--format", "3200", "a.wav", "b.rec"});
    EXPECT_EQ(paths.conversion.input, "a.wav");
    EXPECT_EQ(paths.conversion.output, "b.rec");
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

std::string tolvProgram() {
    return std::string(TAVRO_BINARY_DIR) + "/bin/tolv";
}

CommandResult runTolv(const std::string& arguments) {
    return runCommand(tolvProgram() + " " + arguments + " 2>&1 </dev/null");
}

TEST(TolvProgram, HelpDocumentsBothCommands) {
    const CommandResult help = runTolv("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("tolv encode --format 3200|480|720 IN OUT"), std::string::npos);
    EXPECT_NE(help.output.find("tolv decode [--format 3200|480|720] IN OUT"), std::string::npos);
    EXPECT_EQ(runTolv("frobnicate").exitCode, 1);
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
    EXPECT_NE(missing.output.find("File \"" + dir.path("none.wav") + "\" not found !"),
              std::string::npos)
        << missing.output;

    transform::testing::writeFile(dir.path("garbage.wav"), transform::testing::Bytes(64, 0x42));
    const CommandResult garbage = runTolv("encode --format 3200 '" + dir.path("garbage.wav") +
                                          "' '" + dir.path("x.rec") + "'");
    EXPECT_EQ(garbage.exitCode, 1);
    EXPECT_NE(garbage.output.find("is neither a Quendra nor RIFF file format"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path("x.rec")));
}

}  // namespace
}  // namespace tolv
