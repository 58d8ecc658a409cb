// Glyphcast against the graphics stand-in: padded widths, bit order, large fonts, refusals.
#include "glyphcast/glyphcast.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/display_settings.h"
#include "platform/gdi/gdi_test_hooks.h"
#include "platform/user/message_box.h"
#include "tests/glyphcast/line_oracle.h"
#include "tests/support/case_names.h"

namespace {

using glyphcast::testing::decodeImage;
using glyphcast::testing::drawnLine;
using glyphcast::testing::measuredWidth;
using platform::gdi::DisplaySettings;
using platform::gdi::kLargeFontsLogPixels;
using platform::gdi::kNormalFontsLogPixels;
using platform::gdi::ScopedDisplaySettings;

// Outcome of one call. width and height are the two entries of the size array and stay -1 if the
// call did not write them. messages are the texts of the boxes shown during the call.
struct Cast {
    std::int32_t result = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bits;
    std::vector<std::string> messages;
};

// Calls the export with a zeroed buffer of exactly `bufferBytes` bytes, so that AddressSanitizer
// reports any write past it.
Cast cast(const std::string& text, std::size_t bufferBytes) {
    // The recorder exists only for this call, so messages hold just this call's boxes.
    const platform::user::MessageBoxRecorder boxes;
    Cast outcome;
    outcome.bits.assign(bufferBytes, 0);
    std::int32_t size[2] = {-1, -1};
    outcome.result =
        Glyphcast(text.data(), static_cast<std::int32_t>(text.size()), outcome.bits.data(), size);
    outcome.width = size[0];
    outcome.height = size[1];
    outcome.messages = boxes.texts();
    return outcome;
}

// A call with the room the contract promises, then one with exactly 2 x W bytes.
Cast castExactly(const std::string& text) {
    const Cast roomy = cast(text, 2 * (static_cast<std::size_t>(measuredWidth(text)) + 3));
    if (roomy.result != 1)
        return roomy;
    Cast exact = cast(text, 2 * static_cast<std::size_t>(roomy.width));
    EXPECT_EQ(exact.bits, std::vector(roomy.bits.begin(), roomy.bits.begin() + 2 * roomy.width));
    return exact;
}

// True when no row has ink at column `from` or beyond; the tests use it to show that the padding
// columns are white.
bool columnsBlank(const glyphcast::testing::InkGrid& image, std::size_t from) {
    return std::ranges::all_of(image.ink, [from](const std::vector<bool>& row) {
        return std::none_of(row.begin() + static_cast<std::ptrdiff_t>(from), row.end(),
                            [](bool ink) { return ink; });
    });
}

// The drawn line's columns, cut to the image's 16 rows.
std::vector<std::vector<bool>> middleRows(const glyphcast::testing::InkGrid& line,
                                          std::size_t width) {
    // Centres the 16 rows in the drawn line. A 20-row line starts at row 2 and a 16-row line at
    // row 0. The line must be at least 16 rows high.
    const std::size_t first = (line.ink.size() - 16) / 2;
    std::vector<std::vector<bool>> rows;
    for (std::size_t row = first; row < first + 16; ++row) {
        auto cut = line.ink[row];
        // Cutting the row to the image's width adds white columns past the drawn line, for the
        // padding, or drops the extra ones.
        cut.resize(width, false);
        rows.push_back(cut);
    }
    return rows;
}

// Every test in this fixture must end with no live display objects and no live global blocks.
class GlyphcastTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(platform::gdi::liveGdiObjectCount(), 0u);
        EXPECT_EQ(platform::gdi::liveGlobalBlockCount(), 0u);
    }
};

// A depth, the text's width remainder modulo 4, and the number of white columns expected to reach
// W.
struct DepthCase {
    int bitsPerPixel;
    long widthRemainder;  // of the text's width divided by 4
    long padding;         // white columns added to reach W
};

void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.bitsPerPixel << " bits, width remainder " << c.widthRemainder;
}

class PaddedWidth : public GlyphcastTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(PaddedWidth, PadsRowsToTheDepthsAlignmentWithWhiteColumns) {
    const auto [bitsPerPixel, remainder, padding] = GetParam();
    const ScopedDisplaySettings display({.bitsPerPixel = bitsPerPixel});
    // A word of at least 20 columns whose width leaves this remainder.
    const auto text = glyphcast::testing::textWithWidthRemainder(remainder);
    ASSERT_TRUE(text);
    const long width = measuredWidth(*text);

    const Cast outcome = castExactly(*text);

    ASSERT_EQ(outcome.result, 1);
    EXPECT_TRUE(outcome.messages.empty());
    EXPECT_EQ(outcome.width, width + padding);
    EXPECT_EQ(outcome.height, 16);
    const auto image = decodeImage(outcome.bits, static_cast<std::size_t>(outcome.width));
    const auto line = drawnLine(*text);
    // Guards against a comparison that passes only because both images are blank.
    EXPECT_TRUE(line.any());
    EXPECT_EQ(image.ink, middleRows(line, static_cast<std::size_t>(outcome.width)));
    // The padding columns hold no ink.
    EXPECT_TRUE(columnsBlank(image, static_cast<std::size_t>(width)));
}

// 16 bits pads to an even width; 8 bits pads to a multiple of 4. At 24 bits, a width with
// remainder 3 makes 3w ≡ 1 (mod 4), so three filler bytes are added, which hold one more pixel;
// remainders 1 and 2 add only 1 or 2 bytes.
INSTANTIATE_TEST_SUITE_P(Depths, PaddedWidth,
                         ::testing::Values(DepthCase{32, 1, 0}, DepthCase{16, 1, 1},
                                           DepthCase{8, 1, 3}, DepthCase{16, 2, 0},
                                           DepthCase{8, 2, 2}, DepthCase{8, 3, 1},
                                           // 24 bits: rows of 3w+1 and 3w+2 bytes are not whole
                                           // pixels; 3w+3 bytes hold one more pixel.
                                           DepthCase{24, 1, 0}, DepthCase{24, 2, 0},
                                           DepthCase{24, 3, 1}, DepthCase{24, 0, 0}),
                         ::tests::namedBy([](const DepthCase& c) {
                             return std::to_string(c.bitsPerPixel) + " bits remainder " +
                                    std::to_string(c.widthRemainder);
                         }));

// A depth and the padded width that a 37-column text should get at that depth.
struct ThirtySevenCase {
    int bitsPerPixel;
    std::int32_t paddedWidth;
};

void PrintTo(const ThirtySevenCase& c, std::ostream* os) {
    *os << c.bitsPerPixel << " bits";
}

class ThirtySevenPixels : public GlyphcastTest,
                          public ::testing::WithParamInterface<ThirtySevenCase> {};

TEST_P(ThirtySevenPixels, GivesTheImageSizeOfItsDepth) {
    const auto [bitsPerPixel, paddedWidth] = GetParam();
    const ScopedDisplaySettings display({.bitsPerPixel = bitsPerPixel});
    const auto text = glyphcast::testing::textOfWidth(37);
    ASSERT_TRUE(text);

    const Cast outcome = castExactly(*text);

    ASSERT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.width, paddedWidth);
    EXPECT_EQ(outcome.height, 16);
    // castExactly returns the exact call, so its buffer is exactly 2 × W bytes.
    EXPECT_EQ(outcome.bits.size(), 2u * static_cast<std::size_t>(paddedWidth));
    const auto image = decodeImage(outcome.bits, static_cast<std::size_t>(paddedWidth));
    EXPECT_EQ(image.ink, middleRows(drawnLine(*text), static_cast<std::size_t>(paddedWidth)));
}

INSTANTIATE_TEST_SUITE_P(Depths, ThirtySevenPixels,
                         ::testing::Values(ThirtySevenCase{32, 37}, ThirtySevenCase{16, 38},
                                           ThirtySevenCase{8, 40}, ThirtySevenCase{24, 37}),
                         ::tests::namedBy([](const ThirtySevenCase& c) {
                             return std::to_string(c.bitsPerPixel) + " bits";
                         }));

// At the large-font resolution the line is 20 rows high, and the image keeps its rows 2 to 17.
TEST_F(GlyphcastTest, LargeFontsGiveTheMiddleSixteenRowsOfTheTwentyPixelLine) {
    const ScopedDisplaySettings display({.bitsPerPixel = 32, .logPixels = kLargeFontsLogPixels});
    const std::string text = "\xC9gypt jumps";
    const auto line = drawnLine(text, kLargeFontsLogPixels);
    ASSERT_EQ(line.ink.size(), 20u);

    const Cast outcome = castExactly(text);

    ASSERT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.width, static_cast<std::int32_t>(line.width));
    EXPECT_EQ(outcome.height, 16);
    const auto image = decodeImage(outcome.bits, line.width);
    // The middle 16 rows of the 20-row line.
    EXPECT_EQ(image.ink, std::vector(line.ink.begin() + 2, line.ink.begin() + 18));
    // The line really has ink outside the normal 16-pixel line's rows.
    EXPECT_NE(image.ink, middleRows(drawnLine(text), line.width));
}

// A refused display, its message, and the line height that is still reported in size[1].
struct RefusalCase {
    DisplaySettings display;
    const char* message;
    std::int32_t measuredHeight;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.display.bitsPerPixel << " bits, " << c.display.logPixels << " per inch";
}

class Refusal : public GlyphcastTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused call returns 0 and writes the measured size, for example a height of 24 at 144 per
// inch, but no image bits.
TEST_P(Refusal, ShowsItsMessageAndLeavesTheBufferAlone) {
    const auto& [display, message, measuredHeight] = GetParam();
    const ScopedDisplaySettings settings(display);
    const std::string text = "Refused";

    const Cast outcome = cast(text, 2 * (static_cast<std::size_t>(measuredWidth(text)) + 3));

    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.messages, std::vector<std::string>{message});
    EXPECT_EQ(outcome.width, measuredWidth(text));
    EXPECT_EQ(outcome.height, measuredHeight);
    EXPECT_TRUE(std::ranges::all_of(outcome.bits, [](std::uint8_t byte) { return byte == 0; }));
}

// The first two resolutions are neither the normal-font nor the large-font one, and the last two
// depths are not among the four that are read. Each case's message is the exact text shown for it.
INSTANTIATE_TEST_SUITE_P(
    Displays, Refusal,
    ::testing::Values(
        RefusalCase{{.bitsPerPixel = 32, .logPixels = 144}, "Pease set general fonts size!", 24},
        RefusalCase{{.bitsPerPixel = 8, .logPixels = 84}, "Pease set general fonts size!", 14},
        RefusalCase{{.bitsPerPixel = 4, .logPixels = kNormalFontsLogPixels},
                    "Pease set 8, 16, 24 or 32 Color!",
                    16},
        RefusalCase{{.bitsPerPixel = 1, .logPixels = kLargeFontsLogPixels},
                    "Pease set 8, 16, 24 or 32 Color!",
                    20}),
    ::tests::namedBy([](const RefusalCase& c) {
        return std::to_string(c.display.bitsPerPixel) + " bits " +
               std::to_string(c.display.logPixels) + " dpi";
    }));

// Spaces draw no ink, so every depth leaves the zeroed buffer as it was while still reporting a
// width.
TEST_F(GlyphcastTest, SpacesLeaveTheZeroedBufferUnchanged) {
    for (const int bitsPerPixel : {8, 16, 24, 32}) {
        const ScopedDisplaySettings display({.bitsPerPixel = bitsPerPixel});
        const Cast outcome = castExactly("     ");
        ASSERT_EQ(outcome.result, 1) << bitsPerPixel;
        EXPECT_GE(outcome.width, measuredWidth("     "));
        EXPECT_TRUE(std::ranges::all_of(outcome.bits, [](std::uint8_t byte) { return byte == 0; }))
            << bitsPerPixel;
    }
}

TEST_F(GlyphcastTest, AnEmptyTextIsAnEmptyImage) {
    const ScopedDisplaySettings display({.bitsPerPixel = 16});
    // A single byte stands for the buffer, so any write to the image would change it.
    std::uint8_t guard = 0;
    std::int32_t size[2] = {-1, -1};
    const platform::user::MessageBoxRecorder boxes;

    // An empty text succeeds with a width of 0 and the normal height of 16, and nothing is
    // written.
    EXPECT_EQ(Glyphcast("", 0, &guard, size), 1);
    EXPECT_EQ(size[0], 0);
    EXPECT_EQ(size[1], 16);
    EXPECT_EQ(guard, 0);
    EXPECT_TRUE(boxes.texts().empty());
}

// Without a buffer or a size array, the call returns 0 and shows no box.
TEST_F(GlyphcastTest, MissingArgumentsFailWithoutDrawing) {
    std::uint8_t bits[8] = {};
    std::int32_t size[2] = {-1, -1};
    const platform::user::MessageBoxRecorder boxes;

    EXPECT_EQ(Glyphcast("text", 4, nullptr, size), 0);
    EXPECT_EQ(Glyphcast("text", 4, bits, nullptr), 0);
    // Without readable characters the measurement fails and no bitmap can be made for it.
    EXPECT_EQ(Glyphcast(nullptr, 4, bits, size), 0);
    // A negative length also fails, with the same message as the null text.
    EXPECT_EQ(Glyphcast("text", -1, bits, size), 0);
    // Only the last two calls show a box, both with the text hbmScreen.
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"hbmScreen", "hbmScreen"}));
    EXPECT_TRUE(std::ranges::all_of(bits, [](std::uint8_t byte) { return byte == 0; }));
}

}  // namespace
