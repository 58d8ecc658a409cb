// The glyphcast command: its output form, options, exit status and its pixels kept stable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/command.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_folder.h"

namespace {

// Result of one glyphcast run: exitStatus stays -1 until the run sets it, out is stdout and err is
// stderr as read back from a file.
struct ToolRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

class GlyphcastTool : public ::testing::Test {
protected:
    // Runs the command with the system root of this test; arguments are quoted for the shell.
    ToolRun run(const std::vector<std::string>& arguments) const {
        // TAVRO_SYSTEM_ROOT points the tool at this test's own folder, so a display.ini written by
        // writeDisplaySettings applies only to this test; the binary comes from the build tree.
        std::string command = "TAVRO_SYSTEM_ROOT='" + root_.string() + "' '" +
                              (tests::binaryDir() / "bin" / "glyphcast").string() + "'";
        for (const auto& argument : arguments)
            command += " '" + argument + "'";
        const auto errPath = root_ / "stderr.txt";
        // stderr goes to a file so that ran.output holds stdout alone; the file is read back only
        // after the command has finished.
        command += " 2>'" + errPath.string() + "'";
        tests::CommandResult ran = tests::runCommand(command);
        // err starts empty and is filled from the file below.
        ToolRun result{ran.status, std::move(ran.output), {}};
        std::ostringstream err;
        err << std::ifstream(errPath).rdbuf();
        result.err = err.str();
        return result;
    }

    void writeDisplaySettings(const std::string& ini) const {
        // Each call overwrites display.ini at the root; an empty string still leaves an empty
        // file.
        std::ofstream(root_ / "display.ini") << ini;
    }

    // temp_ is declared before root_ because root_ is initialised from it, and members are
    // initialised in declaration order.
    tests::TempFolder temp_{"glyphcast-tool"};
    std::filesystem::path root_ = temp_.path();
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::string> rows;
};

// Reads "width height" from the first line, then one string per row; the getline after >> drops
// the rest of that first line. For example, "3 2\n#.#\n...\n" gives width 3, height 2 and rows
// {"#.#", "..."}.
Image parse(const std::string& out) {
    std::istringstream lines(out);
    Image image;
    lines >> image.width >> image.height;
    std::string row;
    std::getline(lines, row);
    while (std::getline(lines, row))
        image.rows.push_back(row);
    return image;
}

// A missing data file gives an empty string, so the comparison fails instead of throwing.
std::string golden(const char* name) {
    std::ostringstream text;
    text << std::ifstream(tests::sourceDir().string() + "/tests/glyphcast/data/" + name).rdbuf();
    return text.str();
}

TEST_F(GlyphcastTool, PrintsSizeThenSixteenRowsTopFirst) {
    const ToolRun result = run({"Hello, World!"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const Image image = parse(result.out);
    EXPECT_EQ(image.height, 16);
    ASSERT_EQ(image.rows.size(), 16u);
    for (const auto& row : image.rows) {
        EXPECT_EQ(row.size(), static_cast<std::size_t>(image.width));
        EXPECT_EQ(row.find_first_not_of("#."), std::string::npos) << row;
    }
    // Capitals stand on the baseline: the top row is empty, the one under the caps has ink.
    EXPECT_EQ(image.rows.front().find('#'), std::string::npos);
    // With 16 rows, index 13 is the third row above the bottom one (index 15).
    EXPECT_NE(image.rows[13].find('#'), std::string::npos);
}

// The same text gives the same pixels on every machine with the font package installed.
TEST_F(GlyphcastTool, PixelsMatchTheRecordedImages) {
    // The whole stdout is compared, size line included, so a change in width fails here too.
    EXPECT_EQ(run({"Hello, World!"}).out, golden("hello_world_normal.txt"));
    EXPECT_EQ(run({"--large-fonts", "Hello, World!"}).out, golden("hello_world_large.txt"));
}

// A case named by its command line; "=" spelled out, so "--depth=16" and "--depth 16" differ.
std::string commandLineName(const std::vector<std::string>& arguments) {
    // Every argument is followed by a space, and an empty list becomes "no arguments". For
    // example, {"--depth=16"} gives "--depth equals 16 ".
    std::string name = arguments.empty() ? "no arguments" : "";
    for (const auto& argument : arguments) {
        for (const char c : argument)
            name += c == '=' ? std::string(" equals ") : std::string(1, c);
        name += ' ';
    }
    return name;
}

struct DepthCase {
    std::vector<std::string> arguments;
    const char* displayIni;
    // The output width must be a multiple of this: 4 for the 8-bit cases and 2 for the 16-bit
    // ones.
    int widthMultiple;
};

// Lets gtest show the case's arguments and settings text in failure messages.
void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.arguments) << " "
        << ::testing::PrintToString(std::string(c.displayIni));
}

class Depths : public GlyphcastTool, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(Depths, WidthFollowsTheDepthFromTheOptionOrTheSystemRoot) {
    const auto& [arguments, displayIni, widthMultiple] = GetParam();
    writeDisplaySettings(displayIni);
    const std::string text = "abcdefghijklmnopqrstu";
    // The depth-32 run is the baseline, and the case's width must be that width rounded up to
    // widthMultiple. For example, a plain width of 126 with a multiple of 4 must give 128: at
    // least 126, under 130, and divisible by 4.
    const Image plain = parse(run({"--depth", "32", text}).out);
    auto withText = arguments;
    withText.push_back(text);
    const ToolRun result = run(withText);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const Image image = parse(result.out);
    EXPECT_EQ(image.width % widthMultiple, 0) << image.width;
    EXPECT_GE(image.width, plain.width);
    EXPECT_LT(image.width, plain.width + widthMultiple);
    // Padding is only added on the right, so the leftmost plain-width characters of every row
    // match the baseline.
    for (std::size_t row = 0; row < 16; ++row)
        EXPECT_EQ(image.rows[row].substr(0, plain.rows[row].size()), plain.rows[row]);
}

INSTANTIATE_TEST_SUITE_P(
    Options, Depths,
    ::testing::Values(DepthCase{{"--depth", "8"}, "", 4}, DepthCase{{"--depth", "16"}, "", 2},
                      DepthCase{{}, "[Display]\nBitsPerPixel=8\n", 4},
                      DepthCase{{"--depth", "16"}, "[Display]\nBitsPerPixel=8\n", 2},
                      DepthCase{{"--depth=16"}, "[Display]\nBitsPerPixel=8\n", 2}),
    ::tests::namedBy([](const DepthCase& c) {
        // An empty displayIni is spotted by its first character, and its case name gets no suffix.
        return commandLineName(c.arguments) + (*c.displayIni == 0 ? "" : " with display settings");
    }));

struct FailureCase {
    std::vector<std::string> arguments;
    int exitStatus;
    const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.arguments);
}

class Failures : public GlyphcastTool, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, ExitNonZeroWithTheReasonOnStderr) {
    const auto& [arguments, exitStatus, message] = GetParam();
    const ToolRun result = run(arguments);
    // Status 1 is expected for the tool's own refusals and 2 for usage errors.
    EXPECT_EQ(result.exitStatus, exitStatus);
    // A failing run writes nothing to stdout.
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(FailureCase{{"--depth", "4", "text"}, 1, "Pease set 8, 16, 24 or 32 Color!"},
                      FailureCase{{"--depth", "1", "--large-fonts", "text"},
                                  1,
                                  "Pease set 8, 16, 24 or 32 Color!"},
                      FailureCase{{"--depth", "15", "text"}, 2, "--depth must be"},
                      FailureCase{{"--depth=15", "text"}, 2, "--depth must be"},
                      FailureCase{{"--depth", "deep", "text"}, 2, "usage: glyphcast"},
                      FailureCase{{}, 2, "usage: glyphcast"},
                      FailureCase{{"one", "two"}, 2, "usage: glyphcast"},
                      FailureCase{{"--small-fonts", "x"}, 2, "usage: glyphcast"}),
    ::tests::namedBy([](const FailureCase& c) { return commandLineName(c.arguments); }));

TEST_F(GlyphcastTool, AUsageErrorIsOneLineThenTheUsage) {
    const ToolRun result = run({"one", "two"});
    EXPECT_EQ(result.exitStatus, 2);
    const auto firstLineEnd = result.err.find('\n');
    ASSERT_NE(firstLineEnd, std::string::npos) << result.err;
    EXPECT_TRUE(result.err.starts_with("glyphcast: ")) << result.err;
    // After the single "glyphcast: " line, stderr holds exactly the usage line and nothing more.
    EXPECT_EQ(result.err.substr(firstLineEnd + 1),
              "usage: glyphcast [--depth N] [--large-fonts] TEXT\n");
}

TEST_F(GlyphcastTool, HelpGoesToStdoutAndSucceeds) {
    const ToolRun result = run({"--help"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // --help writes nothing to stderr.
    EXPECT_TRUE(result.err.empty()) << result.err;
    for (const char* option : {"--depth", "--large-fonts", "TEXT"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option << " in " << result.out;
}

TEST_F(GlyphcastTool, ATwentyFourPixelLineFromTheSystemRootIsRefused) {
    // The refusal comes only from the settings file, since the command line sets no font option.
    writeDisplaySettings("[Display]\nLogPixels=144\n");
    const ToolRun result = run({"text"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("Pease set general fonts size!"), std::string::npos) << result.err;
}

}  // namespace
