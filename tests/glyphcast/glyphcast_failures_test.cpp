// Glyphcast when a graphics call fails, and on arbitrary text under AddressSanitizer.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "glyphcast/glyphcast.h"
#include "platform/gdi/display_settings.h"
#include "platform/gdi/gdi_test_hooks.h"
#include "platform/user/message_box.h"
#include "tests/glyphcast/line_oracle.h"
#include "tests/support/case_names.h"

namespace {

using platform::gdi::FailingCall;

// GetDIBits leaves the switch through break and reaches the return after it. That return also
// covers any value that no case matches.
const char* callName(FailingCall call) {
    switch (call) {
        case FailingCall::CreateCompatibleBitmap:
            return "CreateCompatibleBitmap";
        case FailingCall::SelectObject:
            return "SelectObject";
        case FailingCall::GetObject:
            return "GetObject";
        case FailingCall::GlobalAlloc:
            return "GlobalAlloc";
        case FailingCall::GetDIBits:
            break;
    }
    return "GetDIBits";
}

// Which call fails, after how many successful calls of that kind, and the message box text
// expected for it.
struct InjectedCase {
    FailingCall call;
    int passing;  // calls of that kind that succeed first
    const char* message;
};

void PrintTo(const InjectedCase& c, std::ostream* os) {
    *os << c.message << " after " << c.passing;
}

class FailingCallTest : public ::testing::TestWithParam<InjectedCase> {};

// The size array starts at -1 so the test can see that the width and the height are still written
// when the call fails.
TEST_P(FailingCallTest, ShowsItsMessageFreesEverythingAndReturnsZero) {
    const auto [call, passing, message] = GetParam();
    const platform::gdi::ScopedDisplaySettings display({.bitsPerPixel = 16});
    const std::string text = "Failing";
    const long width = glyphcast::testing::measuredWidth(text);
    // The room the caller is expected to give: two bytes per column, plus three columns of
    // padding.
    std::vector<std::uint8_t> bits(2 * (static_cast<std::size_t>(width) + 3), 0);
    std::int32_t size[2] = {-1, -1};

    const platform::user::MessageBoxRecorder boxes;
    const platform::gdi::ScopedCallFailure failure(call, passing);
    const std::int32_t result =
        Glyphcast(text.data(), static_cast<std::int32_t>(text.size()), bits.data(), size);

    EXPECT_EQ(result, 0);
    // Exactly one box: it has no owner window and only an OK button.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const auto box = boxes.boxes().front();
    EXPECT_EQ(box.text, message);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.type, MB_OK);
    EXPECT_EQ(size[0], width);
    EXPECT_EQ(size[1], 16);
    // A failed call leaves the caller's buffer all zero.
    EXPECT_TRUE(std::ranges::all_of(bits, [](std::uint8_t byte) { return byte == 0; }));
    // Every display object and every global block made before the failure has been released.
    EXPECT_EQ(platform::gdi::liveGdiObjectCount(), 0u);
    EXPECT_EQ(platform::gdi::liveGlobalBlockCount(), 0u);
}

// Each case's message is the text that Glyphcast shows for that failing call.
INSTANTIATE_TEST_SUITE_P(
    Calls, FailingCallTest,
    ::testing::Values(InjectedCase{FailingCall::CreateCompatibleBitmap, 0, "hbmScreen"},
                      InjectedCase{FailingCall::SelectObject, 0, "Compatible Bitmap Selection"},
                      InjectedCase{FailingCall::GetObject, 0, "GetObject"},
                      // The description block, then the pixel buffer.
                      InjectedCase{FailingCall::GlobalAlloc, 0, "Memory Allocated Error!"},
                      InjectedCase{FailingCall::GlobalAlloc, 1, "Memory Allocated Error!"},
                      InjectedCase{FailingCall::GetDIBits, 0, "GetDIBits Error!"}),
    ::tests::namedBy([](const InjectedCase& c) {
        return std::string(callName(c.call)) + " after " + std::to_string(c.passing);
    }));

// Every byte value, lengths up to a long line, all depths and both font sizes: each call writes
// only its 2 x W bytes (the buffers are exact, so AddressSanitizer sees any overrun) and gives
// the same image as with a roomy buffer.
TEST(GlyphcastArbitraryText, StaysInsideItsBuffers) {
    // A fixed seed makes the random texts the same on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byteValue(0, 255);
    std::uniform_int_distribution<int> shortLength(0, 40);
    for (const int logPixels :
         {platform::gdi::kNormalFontsLogPixels, platform::gdi::kLargeFontsLogPixels}) {
        for (const int bitsPerPixel : {8, 16, 24, 32}) {
            const platform::gdi::ScopedDisplaySettings display(
                {.bitsPerPixel = bitsPerPixel, .logPixels = logPixels});
            for (int round = 0; round < 12; ++round) {
                // The first round of each depth uses a 1500-byte line; the other rounds use 0 to
                // 40 bytes.
                const int length = round == 0 ? 1500 : shortLength(random);
                std::string text;
                for (int i = 0; i < length; ++i)
                    text.push_back(static_cast<char>(byteValue(random)));
                // The display settings are in force here, so the width is measured at this round's
                // resolution.
                const long width = glyphcast::testing::measuredWidth(text);

                std::vector<std::uint8_t> roomy(2 * (static_cast<std::size_t>(width) + 3), 0);
                std::int32_t size[2] = {-1, -1};
                ASSERT_EQ(Glyphcast(text.data(), length, roomy.data(), size), 1);
                // The returned width is the measured width plus at most three padding columns.
                ASSERT_GE(size[0], width);
                ASSERT_LE(size[0], width + 3);
                const auto imageBytes = 2 * static_cast<std::size_t>(size[0]);
                // Nothing is written past the 2 × W bytes of the image in the larger buffer.
                EXPECT_TRUE(std::all_of(roomy.begin() + static_cast<std::ptrdiff_t>(imageBytes),
                                        roomy.end(), [](std::uint8_t byte) { return byte == 0; }));

                // A heap block of exactly the image's size, so any write past its end lands
                // outside it.
                auto exact = std::make_unique<std::uint8_t[]>(imageBytes);
                ASSERT_EQ(Glyphcast(text.data(), length, exact.get(), size), 1);
                // The exact buffer holds the same image as the larger one.
                EXPECT_TRUE(std::equal(exact.get(), exact.get() + imageBytes, roomy.begin()));
            }
        }
    }
    // Checked once after all 96 calls, so a leak from any one of them shows here.
    EXPECT_EQ(platform::gdi::liveGdiObjectCount(), 0u);
    EXPECT_EQ(platform::gdi::liveGlobalBlockCount(), 0u);
}

}  // namespace
