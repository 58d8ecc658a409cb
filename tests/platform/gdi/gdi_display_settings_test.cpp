// Display settings: the file in the system root, its bad values, and the process override.
#include "platform/gdi/display_settings.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/gdi/device_context.h"
#include "tests/support/case_names.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::gdi::DisplaySettings;
using platform::gdi::parseDisplaySettings;

// ini is the file text, expected the settings that come out of it, and errors the number of
// problems reported.
struct ParseCase {
    const char* ini;
    DisplaySettings expected;
    std::size_t errors;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(c.ini));
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsTheDisplaySectionAndRejectsBadValues) {
    const auto& [ini, expected, errors] = GetParam();
    const auto parsed = parseDisplaySettings(ini);
    EXPECT_EQ(parsed.settings, expected);
    EXPECT_EQ(parsed.errors.size(), errors);
}

// An empty file gives 32 bits at 96 dpi. Section and key names ignore case, and spaces and CRLF
// are trimmed. Keys outside [Display] are ignored. A bad value is counted once and keeps its
// default while valid keys still apply: 15 bits, "sixteen", 20 dpi and "120dpi" are all refused.
// An unknown key is not an error.
INSTANTIATE_TEST_SUITE_P(
    Files, ParseTest,
    ::testing::Values(
        ParseCase{"", {32, 96}, 0},
        ParseCase{"[Display]\nBitsPerPixel=16\nLogPixels=120\n", {16, 120}, 0},
        ParseCase{"[display]\r\n bitsperpixel = 8 \r\n", {8, 96}, 0},
        ParseCase{"[Display]\nBitsPerPixel=4\n", {4, 96}, 0},
        ParseCase{"[Other]\nBitsPerPixel=16\n[Display]\nLogPixels=144\n", {32, 144}, 0},
        ParseCase{"; comment\n[Display]\nBitsPerPixel=15\nLogPixels=120\n", {32, 120}, 1},
        ParseCase{"[Display]\nBitsPerPixel=sixteen\nLogPixels=20\n", {32, 96}, 2},
        ParseCase{"[Display]\nLogPixels=120dpi\nUnknown=1\n", {32, 96}, 1}),
    ::tests::namedBy([](const ParseCase& c) { return c.ini; }));

struct LineHeightCase {
    int logPixels;
    int lineHeight;
};

void PrintTo(const LineHeightCase& c, std::ostream* os) {
    *os << c.logPixels << " per inch";
}

class LineHeight : public ::testing::TestWithParam<LineHeightCase> {};

// The height is 16 scaled by logPixels / 96, so 84 gives 16 * 84 / 96 = 14 and 72 gives 12.
TEST_P(LineHeight, ScalesSixteenPixelsByTheLogicalResolution) {
    const auto [logPixels, lineHeight] = GetParam();
    EXPECT_EQ((DisplaySettings{32, logPixels}.lineHeight()), lineHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Resolutions, LineHeight,
    ::testing::Values(LineHeightCase{96, 16}, LineHeightCase{120, 20}, LineHeightCase{144, 24},
                      LineHeightCase{72, 12}, LineHeightCase{84, 14}),
    ::tests::namedBy([](const LineHeightCase& c) { return std::to_string(c.logPixels) + " dpi"; }));

class SystemRoot : public ::testing::Test {
protected:
    // The variable points the settings at the temporary folder for this test only and is removed
    // afterwards, so other tests see no root.
    void SetUp() override { ::setenv("TAVRO_SYSTEM_ROOT", root_.c_str(), 1); }
    void TearDown() override { ::unsetenv("TAVRO_SYSTEM_ROOT"); }
    void write(const std::string& text) { std::ofstream(root_ / "display.ini") << text; }

    static std::pair<int, int> screenCaps() {
        HDC screen = GetWindowDC(nullptr);
        const std::pair caps{GetDeviceCaps(screen, BITSPIXEL), GetDeviceCaps(screen, LOGPIXELSY)};
        ReleaseDC(nullptr, screen);
        return caps;
    }

    // temp_ is declared before root_, so it is built first and root_ can take its path.
    tests::TempFolder temp_{"gdi-root"};
    std::filesystem::path root_ = temp_.path();
};

// The settings are read again whenever the screen context is taken, so writing the file takes
// effect at once. An override wins while it is in scope, and the file's values return after it
// ends.
TEST_F(SystemRoot, TheScreenTakesItsSettingsFromTheFileOrTheOverride) {
    EXPECT_EQ(platform::gdi::displaySettingsPath(), root_ / "display.ini");
    EXPECT_EQ(screenCaps(), (std::pair{32, 96}));  // no file yet

    write("[Display]\nBitsPerPixel=8\nLogPixels=120\n");
    EXPECT_EQ(screenCaps(), (std::pair{8, 120}));
    {
        const platform::gdi::ScopedDisplaySettings display({24, 96});
        EXPECT_EQ(screenCaps(), (std::pair{24, 96}));
    }
    EXPECT_EQ(screenCaps(), (std::pair{8, 120}));

    // 12 bits is refused, so the screen falls back to 32 bits at 96 dpi and a warning naming the
    // file and the key goes to standard error.
    write("[Display]\nBitsPerPixel=12\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(screenCaps(), (std::pair{32, 96}));
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("display.ini"), std::string::npos) << warning;
    EXPECT_NE(warning.find("BitsPerPixel"), std::string::npos) << warning;
}

}  // namespace
