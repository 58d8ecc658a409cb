// Bitmaps in each depth's own format, their description, read-back, selection and memory blocks.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <set>
#include <vector>

#include "platform/gdi/bitmaps.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/display_settings.h"
#include "platform/gdi/gdi_test_hooks.h"
#include "platform/gdi/global_memory.h"
#include "tests/support/case_names.h"

namespace {

using platform::gdi::ScopedDisplaySettings;

// Every fixture derived from this one must free each GDI object and global block it made, because
// the live counts are checked to be zero after each test and a leak fails that test.
class GdiTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(platform::gdi::liveGdiObjectCount(), 0u);
        EXPECT_EQ(platform::gdi::liveGlobalBlockCount(), 0u);
    }
};

// A memory context with a bitmap of the display's depth selected; everything freed at the end.
struct Canvas {
    // The default initialisers run in declaration order, so screen and memory exist before the
    // constructor's initialiser list creates the bitmap from screen and selects it into memory.
    HDC screen = GetWindowDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap;
    HGDIOBJ previous;

    Canvas(int width, int height)
        : bitmap(CreateCompatibleBitmap(screen, width, height)),
          previous(SelectObject(memory, bitmap)) {}
    // The original object is selected back first, because a bitmap that is still selected cannot
    // be deleted, as the selection test below shows.
    ~Canvas() {
        SelectObject(memory, previous);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
    }
};

struct ReadBack {
    int lines = 0;
    BITMAPINFOHEADER header{};
    std::vector<RGBQUAD> colours;
    std::vector<std::uint8_t> bits;
};

// Asks GetDIBits for lines rows from start in the given depth, and the sign of height picks the
// row order. The header block has room for a 256-entry colour table, and both it and the pixel
// buffer are filled with 0xAA so the tests can see which bytes were written.
ReadBack readBack(const Canvas& canvas, int bitsPerPixel, LONG height, UINT start, UINT lines,
                  std::size_t rowBytes) {
    BITMAP description{};
    EXPECT_EQ(GetObjectA(canvas.bitmap, sizeof description, &description),
              static_cast<int>(sizeof description));
    std::vector<std::uint8_t> infoBlock(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0xAA);
    auto* info = reinterpret_cast<BITMAPINFO*>(infoBlock.data());
    info->bmiHeader = {sizeof(BITMAPINFOHEADER),
                       description.bmWidth,
                       height,
                       1,
                       static_cast<WORD>(bitsPerPixel),
                       BI_RGB,
                       0,
                       0,
                       0,
                       0,
                       0};
    ReadBack result;
    result.bits.assign(rowBytes * lines, 0xAA);
    // The return value is the number of scan lines copied, and zero means the call was refused.
    result.lines = GetDIBits(canvas.screen, canvas.bitmap, start, lines, result.bits.data(), info,
                             DIB_RGB_COLORS);
    result.header = info->bmiHeader;
    result.colours.resize(256);
    std::memcpy(result.colours.data(), infoBlock.data() + sizeof(BITMAPINFOHEADER),
                256 * sizeof(RGBQUAD));
    return result;
}

// Below 8 bits, pixels are packed from the high bit down: at 4 bits, x = 3 gives bit 12, byte 1
// and shift 8 - 4 - 4 = 0, which is the low nibble. From 8 bits up, bytes are little-endian, so at
// 24 bits x = 2 reads bytes 6 to 8 with byte 6 lowest.
std::uint32_t pixelAt(const std::vector<std::uint8_t>& bits, std::size_t rowBytes, int bitsPerPixel,
                      std::size_t row, std::size_t x) {
    const std::uint8_t* line = bits.data() + row * rowBytes;
    if (bitsPerPixel < 8) {
        const std::size_t bit = x * static_cast<std::size_t>(bitsPerPixel);
        return (line[bit / 8] >> (8 - bitsPerPixel - bit % 8)) & ((1u << bitsPerPixel) - 1);
    }
    std::uint32_t value = 0;
    for (int i = 0; i < bitsPerPixel / 8; ++i)
        value |=
            static_cast<std::uint32_t>(
                line[x * static_cast<std::size_t>(bitsPerPixel / 8) + static_cast<std::size_t>(i)])
            << (8 * i);
    return value;
}

// white is the pixel value white has in that depth, and colourEntries is the size of the colour
// table that comes back, zero for depths that have none.
struct DepthCase {
    int bitsPerPixel;
    std::uint32_t white;
    std::size_t colourEntries;
};

void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.bitsPerPixel << " bits";
}

class Depth : public GdiTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(Depth, TextReadsBackAsBlackAndWhitePixelsInTheDepthsOwnFormat) {
    const auto [bitsPerPixel, white, colourEntries] = GetParam();
    const ScopedDisplaySettings display({bitsPerPixel, 96});
    const std::string text = "Hi!";
    constexpr int kWidth = 25;
    Canvas canvas(kWidth, 16);
    ASSERT_NE(canvas.previous, nullptr);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32A(canvas.memory, text.data(), 3, &extent));
    // The text must be narrower than the bitmap so that some columns stay outside the painted box.
    ASSERT_LT(extent.cx, kWidth);
    ASSERT_TRUE(TextOutA(canvas.memory, 0, 0, text.data(), 3));

    BITMAP description{};
    ASSERT_EQ(GetObjectA(canvas.bitmap, sizeof description, &description), sizeof description);
    EXPECT_EQ(description.bmWidth, kWidth);
    EXPECT_EQ(description.bmHeight, 16);
    EXPECT_EQ(description.bmPlanes, 1);
    EXPECT_EQ(description.bmBitsPixel, bitsPerPixel);
    EXPECT_EQ(description.bmWidthBytes % 2, 0);
    EXPECT_GE(description.bmWidthBytes * 8, kWidth * bitsPerPixel);

    // Rows are rounded up to whole 32-bit words. At 24 bits, 25 pixels are 600 bits, (600 + 31) /
    // 32 * 4 = 76 bytes, and 75 of them are used.
    const std::size_t rowBytes = (kWidth * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
    const ReadBack back = readBack(canvas, bitsPerPixel, 16, 0, 16, rowBytes);
    ASSERT_EQ(back.lines, 16);
    EXPECT_EQ(back.header.biSizeImage, rowBytes * 16);

    std::set<std::uint32_t> insideBox;
    std::set<std::uint32_t> outsideBox;
    for (std::size_t row = 0; row < 16; ++row) {
        for (std::size_t x = 0; x < kWidth; ++x) {
            const auto value = pixelAt(back.bits, rowBytes, bitsPerPixel, row, x);
            (static_cast<long>(x) < extent.cx ? insideBox : outsideBox).insert(value);
        }
        // Padding bytes past the last pixel's byte are zero.
        const std::size_t used = (kWidth * static_cast<std::size_t>(bitsPerPixel) + 7) / 8;
        for (std::size_t byte = used; byte < rowBytes; ++byte)
            EXPECT_EQ(back.bits[row * rowBytes + byte], 0) << row << " " << byte;
    }
    // Inside the box there must be both ink and background, and outside only zero.
    EXPECT_EQ(insideBox, (std::set<std::uint32_t>{0, white}));
    EXPECT_EQ(outsideBox, (std::set<std::uint32_t>{0}));

    if (colourEntries > 0) {
        // The pixel value of white indexes the table, so at 4 bits entry 15 must be white and
        // entry 0 black.
        const RGBQUAD whiteEntry = back.colours[white];
        const RGBQUAD blackEntry = back.colours[0];
        EXPECT_EQ(std::tuple(whiteEntry.rgbRed, whiteEntry.rgbGreen, whiteEntry.rgbBlue),
                  std::tuple(255, 255, 255));
        EXPECT_EQ(std::tuple(blackEntry.rgbRed, blackEntry.rgbGreen, blackEntry.rgbBlue),
                  std::tuple(0, 0, 0));
    }
    // Nothing is written past the colour table of the depth.
    if (colourEntries < 256) {
        // At 1 bit, entry 2 must still hold the 0xAA fill.
        EXPECT_EQ(back.colours[colourEntries].rgbBlue, 0xAA);
    }
}

// The eight-bit case has a full table, so the overrun check is skipped for it, and deeper depths
// carry no table.
INSTANTIATE_TEST_SUITE_P(Depths, Depth,
                         ::testing::Values(DepthCase{1, 1, 2}, DepthCase{4, 15, 16},
                                           DepthCase{8, 0xFF, 256}, DepthCase{16, 0x7FFF, 0},
                                           DepthCase{24, 0xFFFFFF, 0}, DepthCase{32, 0xFFFFFF, 0}),
                         ::tests::namedBy([](const DepthCase& c) {
                             return std::to_string(c.bitsPerPixel) + " bits";
                         }));

TEST_F(GdiTest, RowsComeBottomUpForAPositiveHeightAndInPartsFromAStartLine) {
    const ScopedDisplaySettings display({24, 96});
    Canvas canvas(5, 16);
    ASSERT_TRUE(TextOutA(canvas.memory, 0, 0, "Tj", 2));
    // 5 pixels of 3 bytes make 15 bytes, rounded up to 16.
    const std::size_t rowBytes = 16;  // 15 bytes of pixels and one of padding
    const ReadBack bottomUp = readBack(canvas, 24, 16, 0, 16, rowBytes);
    // A negative height asks for the same rows top row first.
    const ReadBack topDown = readBack(canvas, 24, -16, 0, 16, rowBytes);
    ASSERT_EQ(bottomUp.lines, 16);
    ASSERT_EQ(topDown.lines, 16);
    // The rows must differ between the two orders, otherwise the mirrored comparison below would
    // prove nothing.
    EXPECT_NE(bottomUp.bits, topDown.bits);
    for (std::size_t row = 0; row < 16; ++row) {
        // Row r of the bottom-up read equals row 15 - r of the top-down read.
        EXPECT_TRUE(
            std::equal(bottomUp.bits.begin() + static_cast<std::ptrdiff_t>(row * rowBytes),
                       bottomUp.bits.begin() + static_cast<std::ptrdiff_t>((row + 1) * rowBytes),
                       topDown.bits.begin() + static_cast<std::ptrdiff_t>((15 - row) * rowBytes)));
    }
    // Lines 12 to 15 of the bottom-up order, and a request past the end that is cut short.
    const ReadBack part = readBack(canvas, 24, 16, 12, 10, rowBytes);
    EXPECT_EQ(part.lines, 4);
    EXPECT_TRUE(std::equal(part.bits.begin(), part.bits.begin() + 4 * rowBytes,
                           bottomUp.bits.begin() + 12 * rowBytes));
}

// The display is 16 bits, so the bitmap is too. The calls are refused for a 32-bit request,
// palette colours, a start line past the last, a null bitmap, a null context or a null header.
TEST_F(GdiTest, ReadBackRefusesAnotherFormatOrBadArguments) {
    const ScopedDisplaySettings display({16, 96});
    Canvas canvas(8, 16);
    std::vector<std::uint8_t> bits(16 * 32);
    BITMAPINFO info{};
    const auto header = [&](WORD bitCount) {
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, 16, 1, bitCount, BI_RGB, 0, 0, 0, 0, 0};
        return &info;
    };
    EXPECT_EQ(
        GetDIBits(canvas.screen, canvas.bitmap, 0, 16, bits.data(), header(32), DIB_RGB_COLORS), 0);
    EXPECT_EQ(
        GetDIBits(canvas.screen, canvas.bitmap, 0, 16, bits.data(), header(16), DIB_PAL_COLORS), 0);
    EXPECT_EQ(
        GetDIBits(canvas.screen, canvas.bitmap, 16, 1, bits.data(), header(16), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(canvas.screen, nullptr, 0, 16, bits.data(), header(16), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(nullptr, canvas.bitmap, 0, 16, bits.data(), header(16), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(canvas.screen, canvas.bitmap, 0, 16, bits.data(), nullptr, DIB_RGB_COLORS),
              0);
    // Without a buffer the header is completed.
    info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // With no buffer, the header is filled in from the bitmap: 8 pixels of 2 bytes make 16 bytes a
    // row, already word-aligned, times 16 rows is 256.
    EXPECT_NE(GetDIBits(canvas.screen, canvas.bitmap, 0, 16, nullptr, &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(info.bmiHeader.biBitCount, 16);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 16u * 16u);
}

// sixteen is made while 16-bit settings are in force and keeps that depth after the 32-bit
// settings replace them.
TEST_F(GdiTest, SelectionKeepsABitmapInOneContextOfItsDepth) {
    HBITMAP sixteen = nullptr;
    {
        const ScopedDisplaySettings display({16, 96});
        HDC screen = GetWindowDC(nullptr);
        sixteen = CreateCompatibleBitmap(screen, 4, 4);
        ReleaseDC(nullptr, screen);
    }
    const ScopedDisplaySettings display({32, 96});
    Canvas canvas(4, 4);
    HDC other = CreateCompatibleDC(canvas.screen);

    EXPECT_EQ(SelectObject(other, canvas.bitmap), nullptr) << "already selected elsewhere";
    EXPECT_EQ(SelectObject(other, sixteen), nullptr) << "another depth";
    EXPECT_EQ(SelectObject(canvas.screen, canvas.bitmap), nullptr) << "the screen takes none";
    EXPECT_FALSE(DeleteObject(canvas.bitmap)) << "still selected";
    // Selecting the original back returns the bitmap and frees it for another context.
    EXPECT_EQ(SelectObject(canvas.memory, canvas.previous), canvas.bitmap);
    EXPECT_NE(SelectObject(other, canvas.bitmap), nullptr) << "free again";
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteObject(sixteen));
    // Deleting other while it held the bitmap released it. Storing the result again lets the
    // Canvas destructor deselect the bitmap as usual.
    canvas.previous = SelectObject(canvas.memory, canvas.bitmap);
    EXPECT_NE(canvas.previous, nullptr) << "deleting the context released it";
}

TEST_F(GdiTest, StaleAndMadeUpHandlesAreRefused) {
    HDC screen = GetWindowDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 4);
    ASSERT_TRUE(DeleteObject(bitmap));
    HDC memory = CreateCompatibleDC(screen);
    ASSERT_TRUE(DeleteDC(memory));
    // A handle value that was never handed out, checked next to one that was deleted.
    auto* madeUp = reinterpret_cast<HBITMAP>(static_cast<std::uintptr_t>(0xDEAD0));
    BITMAP description{};
    for (HBITMAP handle : {bitmap, madeUp}) {
        EXPECT_EQ(GetObjectA(handle, sizeof description, &description), 0);
        EXPECT_FALSE(DeleteObject(handle));
    }
    EXPECT_FALSE(TextOutA(memory, 0, 0, "x", 1));
    EXPECT_EQ(CreateCompatibleBitmap(memory, 4, 4), nullptr);
    // A deleted context can be neither drawn on, used to create a bitmap, nor deleted again.
    EXPECT_FALSE(DeleteDC(memory));
    EXPECT_FALSE(DeleteDC(screen)) << "the screen's context is released, not deleted";
    // The screen's context is released exactly once, and the second release returns zero.
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 0);
}

TEST_F(GdiTest, BitmapsOfNoPixelsOrTooManyAreNotMade) {
    HDC screen = GetWindowDC(nullptr);
    // Zero or negative sides are refused, and so is 2^20 by 2^10 pixels.
    for (const auto& [width, height] : {std::pair{0, 16}, {16, 0}, {-1, 16}, {1 << 20, 1 << 10}})
        EXPECT_EQ(CreateCompatibleBitmap(screen, width, height), nullptr) << width << "x" << height;
    ReleaseDC(nullptr, screen);
}

TEST_F(GdiTest, GlobalBlocksAreZeroedWhenAskedAndFreedOnce) {
    // GPTR asks for a fixed, zeroed block. Freeing it brings the live count back to zero, so
    // TearDown passes.
    auto* block = static_cast<std::uint8_t*>(GlobalAlloc(GPTR, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + 4096, [](std::uint8_t byte) { return byte == 0; }));
    EXPECT_EQ(platform::gdi::liveGlobalBlockCount(), 1u);
    // GlobalFree returns null on success and hands the pointer back when it refuses.
    EXPECT_EQ(GlobalFree(block), nullptr);
    EXPECT_EQ(GlobalFree(block), block) << "a second free is refused";
    EXPECT_EQ(GlobalAlloc(0x0002 /* moveable */, 16), nullptr);
    // Only fixed blocks are made, and a request of 2^40 bytes fails.
    EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_T{1} << 40), nullptr);
}

TEST_F(GdiTest, AnInjectedFailureHitsOnlyTheCallItNames) {
    HDC screen = GetWindowDC(nullptr);
    {
        // With the argument 1 used here, the first call succeeds, only the second fails and the
        // third succeeds again, and other calls are not affected.
        const platform::gdi::ScopedCallFailure failure(
            platform::gdi::FailingCall::CreateCompatibleBitmap, 1);
        HBITMAP first = CreateCompatibleBitmap(screen, 2, 2);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(CreateCompatibleBitmap(screen, 2, 2), nullptr);
        HBITMAP third = CreateCompatibleBitmap(screen, 2, 2);
        EXPECT_NE(third, nullptr);
        DeleteObject(first);
        DeleteObject(third);
    }
    ReleaseDC(nullptr, screen);
}

}  // namespace
