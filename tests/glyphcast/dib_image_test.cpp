// The image walk on made-up pixel buffers: ink test per depth, bit order, padding, row starts.
#include "glyphcast/dib_image.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <vector>

namespace {

using glyphcast::DibPixels;
using glyphcast::pixelDepthFor;

// A bottom-up buffer of white rows with rows padded to 4 bytes; the padding bytes are zero, as
// the read-back leaves them.
struct Buffer {
    std::size_t width;
    std::size_t rows;
    glyphcast::PixelDepth depth;
    // Bytes per row: the bits of one row, rounded up to a multiple of 32, then turned into bytes.
    // For example, 37 pixels at 24 bits is 888 bits, which rounds up to 896 bits and gives 112
    // bytes, one more than the 111 bytes the pixels fill.
    std::size_t rowBytes;
    std::vector<std::uint8_t> bytes;

    // bitsPerPixel must be one of the four depths that pixelDepthFor accepts, because its result
    // is dereferenced without a check. Only the measured pixels are set to white, so the padding
    // bytes stay zero.
    Buffer(std::size_t w, std::size_t r, int bitsPerPixel)
        : width(w),
          rows(r),
          depth(*pixelDepthFor(bitsPerPixel)),
          rowBytes((w * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4),
          bytes(rowBytes * r, 0) {
        for (std::size_t row = 0; row < rows; ++row) {
            for (std::size_t x = 0; x < width; ++x)
                set(row, x, depth.white);
        }
    }

    // Writes the value low byte first into the pixel's bytesPerPixel bytes. Any bits above them
    // are dropped, so 0xFFFFFFFF at 16 bits stores only 0xFFFF.
    void set(std::size_t row, std::size_t x, std::uint32_t value) {
        const auto bytesPerPixel = static_cast<std::size_t>(depth.bytesPerPixel);
        for (std::size_t i = 0; i < bytesPerPixel; ++i)
            bytes[row * rowBytes + x * bytesPerPixel + i] =
                static_cast<std::uint8_t>(value >> (8 * i));
    }

    DibPixels view() { return DibPixels{bytes, rowBytes, rows, depth}; }
};

// Whitens the padding before packing, as the real path does. The image is 16 rows of paddedWidth
// bits, so it takes 2 × paddedWidth bytes, for example 74 bytes for 37 columns.
std::vector<std::uint8_t> pack(Buffer& buffer, std::size_t firstRow = 0) {
    glyphcast::whitenPadding(buffer.view(), buffer.width);
    std::vector<std::uint8_t> image(buffer.view().paddedWidth() * 2, 0);
    EXPECT_TRUE(glyphcast::packImage(buffer.view(), firstRow, image));
    return image;
}

// One pixel value at one depth, and whether it should count as ink.
struct InkCase {
    int bitsPerPixel;
    std::uint32_t value;
    bool ink;
};

void PrintTo(const InkCase& c, std::ostream* os) {
    *os << c.bitsPerPixel << " bits, 0x" << std::hex << c.value << std::dec;
}

class InkTest : public ::testing::TestWithParam<InkCase> {};

// Only pixel (0, 0) is set to the case's value; every other pixel stays white.
TEST_P(InkTest, APixelIsInkWhenItsWhiteBitsAreNotAllSet) {
    const auto [bitsPerPixel, value, ink] = GetParam();
    Buffer buffer(4, 16, bitsPerPixel);
    buffer.set(0, 0, value);
    EXPECT_EQ(buffer.view().isInk(0, 0), ink);
}

// At 16 bits, clearing any of the low 15 bits makes a pixel ink: 0x7BFF clears bit 10. At 32 bits,
// only the low three bytes are tested.
INSTANTIATE_TEST_SUITE_P(
    Depths, InkTest,
    ::testing::Values(InkCase{8, 0xFF, false}, InkCase{8, 0xFE, true}, InkCase{8, 0x00, true},
                      InkCase{16, 0x7FFF, false}, InkCase{16, 0xFFFF, false},  // bit 15 unused
                      InkCase{16, 0x7BFF, true}, InkCase{24, 0xFFFFFF, false},
                      InkCase{24, 0xFFFEFF, true}, InkCase{32, 0x00FFFFFF, false},
                      InkCase{32, 0xFFFFFFFF, false},  // the highest byte is ignored
                      InkCase{32, 0xFF7FFFFF, true}, InkCase{32, 0x00000000, true}),
    ::tests::namedBy([](const InkCase& c) {
        return std::to_string(c.bitsPerPixel) + " bits value " + std::to_string(c.value);
    }));

// Row 1 begins at bit 37, which is byte 4 (bits 32 to 39), at position 37 % 8 = 5, so its mask is
// 0x80 >> 5 = 0x04.
TEST(PackImage, FirstPixelOfTheSecondRowOf37IsMask04OfByte4) {
    Buffer buffer(37, 16, 32);
    buffer.set(1, 0, 0);
    const auto image = pack(buffer);
    ASSERT_EQ(image.size(), 74u);
    std::vector<std::uint8_t> expected(74, 0);
    expected[4] = 0x04;
    EXPECT_EQ(image, expected);
}

// Where a single black pixel is expected in the packed image.
struct BitCase {
    std::size_t row;  // from the bottom
    std::size_t x;
    std::size_t byte;
    std::uint8_t mask;
};

void PrintTo(const BitCase& c, std::ostream* os) {
    *os << "row " << c.row << " x " << c.x;
}

class BitOrder : public ::testing::TestWithParam<BitCase> {};

// Every byte except the case's own must stay zero, so the test also shows that nothing else was
// set.
TEST_P(BitOrder, BottomRowFirstLeftToRightHighBitFirst) {
    const auto [row, x, byte, mask] = GetParam();
    Buffer buffer(37, 16, 32);
    buffer.set(row, x, 0);
    const auto image = pack(buffer);
    for (std::size_t i = 0; i < image.size(); ++i)
        EXPECT_EQ(image[i], i == byte ? mask : 0) << i;
}

// The bit index is row × 37 + x. Row 15, x 36 gives bit 591: byte 73, position 7, mask 0x01. Row
// 15, x 0 gives bit 555: byte 69, position 3, mask 0x10.
INSTANTIATE_TEST_SUITE_P(Pixels, BitOrder,
                         ::testing::Values(BitCase{0, 0, 0, 0x80}, BitCase{0, 7, 0, 0x01},
                                           BitCase{0, 8, 1, 0x80}, BitCase{0, 36, 4, 0x08},
                                           BitCase{15, 36, 73, 0x01}, BitCase{15, 0, 69, 0x10}),
                         ::tests::namedBy([](const BitCase& c) {
                             return "row " + std::to_string(c.row) + " x " + std::to_string(c.x);
                         }));

struct PaddingCase {
    int bitsPerPixel;
    std::size_t width;
    std::size_t paddedWidth;
};

void PrintTo(const PaddingCase& c, std::ostream* os) {
    *os << c.bitsPerPixel << " bits, width " << c.width;
}

// One depth and width, with the number of columns its padded row holds.
class Padding : public ::testing::TestWithParam<PaddingCase> {};

// A black line: every measured column is ink, every padded one white even though the padding
// bytes read as black.
TEST_P(Padding, PaddedColumnsAreWhite) {
    const auto [bitsPerPixel, width, paddedWidth] = GetParam();
    // Every row is 16 pixels high, so the packed image covers the whole buffer.
    Buffer buffer(width, 16, bitsPerPixel);
    for (std::size_t row = 0; row < 16; ++row) {
        for (std::size_t x = 0; x < width; ++x)
            buffer.set(row, x, 0);
    }
    ASSERT_EQ(buffer.view().paddedWidth(), paddedWidth);
    const auto image = pack(buffer);
    for (std::size_t bit = 0; bit < 16 * paddedWidth; ++bit) {
        // The same bit rule as decodeImage: byte bit / 8, mask 0x80 >> (bit % 8).
        const bool ink = (image[bit / 8] & (0x80 >> (bit % 8))) != 0;
        // A bit is ink exactly when its column lies inside the measured width.
        EXPECT_EQ(ink, bit % paddedWidth < width) << bit;
    }
}

// paddedWidth is the row's byte count divided by the bytes per pixel, rounded down. At 16 bits, 37
// pixels need 76 bytes, which hold 38 pixels. At 24 bits, 39 pixels need 120 bytes, which hold 40
// pixels, while 37 pixels need 112 bytes, which still hold only 37.
INSTANTIATE_TEST_SUITE_P(Depths, Padding,
                         ::testing::Values(PaddingCase{32, 37, 37}, PaddingCase{16, 37, 38},
                                           PaddingCase{8, 37, 40}, PaddingCase{8, 38, 40},
                                           PaddingCase{24, 37, 37}, PaddingCase{24, 38, 38},
                                           PaddingCase{24, 39, 40}, PaddingCase{24, 3, 4}),
                         ::tests::namedBy([](const PaddingCase& c) {
                             return std::to_string(c.bitsPerPixel) + " bits width " +
                                    std::to_string(c.width);
                         }));

// Rows of 3w+1 and 3w+2 bytes at 24 bits: each row is read from its own start, so a column of
// ink stays a column instead of drifting.
TEST(PackImage, TwentyFourBitRowsAreReadFromTheirOwnStart) {
    // At 24 bits, widths 5 and 37 give rows of 3w+1 bytes, and widths 6 and 38 give rows of 3w+2
    // bytes. In each case the padded width equals the width, so the image is width bits per row.
    for (const std::size_t width : {5u, 6u, 37u, 38u}) {
        Buffer buffer(width, 16, 24);
        // Guards the premise of the test: the rows are not a whole number of 3-byte pixels.
        ASSERT_NE(buffer.rowBytes % 3, 0u);
        for (std::size_t row = 0; row < 16; ++row)
            buffer.set(row, width - 1, 0);
        const auto image = pack(buffer);
        for (std::size_t bit = 0; bit < 16 * width; ++bit) {
            const bool ink = (image[bit / 8] & (0x80 >> (bit % 8))) != 0;
            // Only the last column of each row may be ink; a drift would move the ink to another
            // column.
            EXPECT_EQ(ink, bit % width == width - 1) << width << " " << bit;
        }
    }
}

// Rows 2 to 17 of the 20-row buffer make up the image. Row 2, x 1 becomes bit 1, mask 0x40 in byte
// 0. Row 17, x 2 becomes image row 15, bit 122, mask 0x20 in byte 15.
TEST(PackImage, TakesSixteenRowsFromTheFirstRowGiven) {
    Buffer buffer(8, 20, 32);
    buffer.set(1, 0, 0);   // dropped
    buffer.set(2, 1, 0);   // the image's bottom row
    buffer.set(17, 2, 0);  // the image's top row
    buffer.set(18, 3, 0);  // dropped
    const auto image = pack(buffer, 2);
    std::vector<std::uint8_t> expected(16, 0);
    expected[0] = 0x40;
    expected[15] = 0x20;
    EXPECT_EQ(image, expected);
}

// Starting at row 1, the last of the 16 rows would be row 16, which a 16-row buffer lacks. An
// 8-wide image needs 16 bytes, so 15 bytes are refused.
TEST(PackImage, RefusesRowsOrImagesTooShort) {
    Buffer buffer(8, 16, 32);
    std::vector<std::uint8_t> image(16, 0);
    EXPECT_FALSE(glyphcast::packImage(buffer.view(), 1, image));
    std::vector<std::uint8_t> shortImage(15, 0);
    EXPECT_FALSE(glyphcast::packImage(buffer.view(), 0, shortImage));
}

TEST(PixelDepth, OnlyTheFourDepthsAreRead) {
    // Zero, the 1- and 4-bit depths, 15 and 48 all give an empty result.
    for (const int bits : {1, 4, 15, 0, 48})
        EXPECT_FALSE(pixelDepthFor(bits)) << bits;
    EXPECT_EQ(pixelDepthFor(16)->white, 0x7FFFu);
    EXPECT_EQ(pixelDepthFor(24)->bytesPerPixel, 3);
}

}  // namespace
