// "tavroctl" device commands end to end: the built binary on a temporary machine with the real
// driver and emulated player; the player's medium checked with mtools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/machine/player_folders.h"
#include "tests/player/player_harness.h"
#include "tests/support/command.h"
#include "tests/support/driver_machine.h"

namespace {

namespace fs = std::filesystem;
using player::test::quoted;
using player::test::readFileBytes;
using player::test::runTool;
using player::test::ToolResult;
using player::test::writeFileBytes;

// Each test gets a temporary machine with the driver INF installed and a player attached as "p1";
// pc_ holds the files on the PC side.
class TavroctlDevice : public ::testing::Test {
protected:
    void SetUp() override {
        tests::installDriverInf(machine_.root());
        folder_ = machine_.attach("p1", 4);
        pc_ = machine_.root() / "pc";
        fs::create_directories(pc_);
    }
    // TAVRO_SYSTEM_ROOT makes tavroctl work on the temporary machine instead of the real system.
    std::string command(const std::string& arguments) const {
        return "TAVRO_SYSTEM_ROOT=" + quoted(machine_.root()) + " " +
               quoted(fs::path(TAVRO_BINARY_DIR) / "bin" / "tavroctl") + " " + arguments;
    }
    // stdout and stderr together.
    ToolResult run(const std::string& arguments) const { return runTool(command(arguments)); }
    ToolResult stdoutOf(const std::string& arguments) const {
        // stderr is thrown away, so only stdout is checked.
        return capture(command(arguments) + " 2>/dev/null");
    }
    ToolResult stderrOf(const std::string& arguments) const {
        // The order of the redirections matters: 2>&1 first points stderr at the captured stdout,
        // then >/dev/null moves stdout alone. The reverse order would discard both.
        return capture(command(arguments) + " 2>&1 >/dev/null");
    }
    // The output of a shell command line as it redirects it.
    static ToolResult capture(const std::string& commandLine) {
        return tests::runCommand(commandLine);
    }
    std::string onFlash() const {
        // mdir -b lists the bare names in the flash image's root; callers only search this text
        // for a name.
        return runTool("mdir -b -i " + quoted(folder_ / "flash.img") + " ::").output;
    }
    fs::path pcFile(const std::string& name, std::size_t size, unsigned seed) const {
        // The content is fixed by its seed, so bytes read back can be compared with the file.
        writeFileBytes(pc_ / name, player::test::patternBytes(size, seed));
        return pc_ / name;
    }

    player::test::TempMachine machine_;
    fs::path folder_;
    fs::path pc_;
};

TEST_F(TavroctlDevice, HelpGoesToStdoutAndUsageErrorsToStderrWithStatus2) {
    const auto help = stdoutOf("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"list", "upload", "download", "delete", "format", "sim"})
        EXPECT_NE(help.output.find(word), std::string::npos) << word;
    const auto uploadHelp = stdoutOf("upload --help");
    EXPECT_EQ(uploadHelp.status, 0);
    for (const char* option : {"--medium", "--convert", "--replace"})
        EXPECT_NE(uploadHelp.output.find(option), std::string::npos) << option;
    // An unknown medium is a usage error: status 2, a message on stderr starting "tavroctl: ", and
    // empty stdout.
    const auto bad = stderrOf("list --medium tape");
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.output.starts_with("tavroctl: ")) << bad.output;
    EXPECT_NE(bad.output.find("Usage"), std::string::npos) << bad.output;
    EXPECT_EQ(stdoutOf("list --medium tape").output, "");
    // A call with no arguments at all is also a usage error.
    EXPECT_EQ(run("").status, 2);
}

TEST_F(TavroctlDevice, DownloadListUploadDeleteAndFormat) {
    const fs::path song = pcFile("song.mp3", 70000, 1);
    const fs::path talk = pcFile("LongRecordingName.wav", 1000, 2);
    auto result = run("download " + quoted(song) + " " + quoted(talk));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(onFlash().find("LongRecordingName.wav"), std::string::npos) << onFlash();

    result = stdoutOf("list --medium=flash");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(result.output.starts_with("Flash Free Mem:  ")) << result.output;
    // Sizes are shown in KB of 1024 bytes to two decimals: 70000 / 1024 = 68.359, which prints as
    // 68.36.
    EXPECT_NE(result.output.find("\n1\tsong.mp3\tmp3\t68.36KB\n"), std::string::npos)
        << result.output;
    // 1000 / 1024 = 0.977, which prints as 0.98.
    EXPECT_NE(result.output.find("\n2\tLongRecordingName.wav\twav\t0.98KB\n"), std::string::npos)
        << result.output;

    const fs::path back = machine_.root() / "back";
    fs::create_directories(back);
    // A file can be picked by its name here, or by its listed number as in the calls below.
    result = run("upload song.mp3 " + quoted(back));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readFileBytes(back / "song.mp3"), readFileBytes(song));
    // An existing target stays unless --replace is given.
    writeFileBytes(back / "mine.mp3", {1, 2, 3});
    result = run("upload 2 " + quoted(back / "mine.mp3"));
    // The refusal exits 1 and leaves the existing file's three bytes unchanged.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("Replace The Existing File mine.mp3?"), std::string::npos);
    EXPECT_EQ(readFileBytes(back / "mine.mp3"), (std::vector<std::uint8_t>{1, 2, 3}));
    result = run("upload --replace 2 " + quoted(back / "mine.mp3"));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readFileBytes(back / "mine.mp3"), readFileBytes(talk));

    // Nothing is deleted without --yes.
    result = run("delete 1");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("Are you sure to delete the file(s)?"), std::string::npos);
    EXPECT_NE(onFlash().find("song.mp3"), std::string::npos);
    result = run("delete --yes song.mp3");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(onFlash().find("song.mp3"), std::string::npos);

    result = run("format --medium flash");
    // Even with the medium given, format is refused without --yes and the flash keeps its file.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(onFlash().find("LongRecordingName.wav"), std::string::npos);
    result = run("format --yes");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(onFlash().find("LongRecordingName.wav"), std::string::npos);
    // After formatting, the flash image must pass checkImage with status 0.
    EXPECT_EQ(player::test::checkImage(folder_ / "flash.img").status, 0);
}

TEST_F(TavroctlDevice, RefusalsAndFailuresShowTheirTextAndExit1) {
    // A 5 MiB file is more than the flash has free, so the download is refused.
    const fs::path big = pcFile("big.mp3", 5 * 1024 * 1024, 3);
    auto result = run("download " + quoted(big));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("Sorry,The file you selected is larger than the free memory of "
                                 "Flash!"),
              std::string::npos)
        << result.output;
    result = run("list --medium mmc");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(" No MMC Card!"), std::string::npos) << result.output;
    // The download above failed, so the flash is empty and number 7 selects nothing.
    result = run("upload 7 " + quoted(pc_));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("No file in the flash is selected!"), std::string::npos);
    // Once the player is marked unplugged, listing fails with the pipe-open message and status 1.
    player::markUnplugged(folder_);
    result = run("list");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("In pipe open error!"), std::string::npos) << result.output;
}

}  // namespace
