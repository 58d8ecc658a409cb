/*
 * Reads pixels of a read-back bitmap and packs the ink of 16 rows into a one-bit image. A pixel's
 * bytes start at row * rowBytes + x * bytesPerPixel and form a little-endian value. A pixel counts
 * as ink when any bit of its depth's white mask is clear. whitenPadding sets the columns past the
 * measured width white, so packImage, which only sets bits for ink, reads them as blank.
 */
#include "glyphcast/dib_image.h"

#include <algorithm>
#include <array>

namespace glyphcast {
namespace {

// The 16-bit mask leaves out the top bit and the 32-bit one the fourth byte, so 0xFFFF at 16 bits
// is white while 0x7BFF is ink.
constexpr std::array<PixelDepth, 4> kPixelDepths{{
    {8, 1, 0xFF},
    {16, 2, 0x7FFF},
    {24, 3, 0xFFFFFF},
    {32, 4, 0xFFFFFF},
}};

constexpr std::array<long, 2> kLineHeights{16, 20};

}  // namespace

std::optional<PixelDepth> pixelDepthFor(int bitsPerPixel) {
    const auto found = std::ranges::find(kPixelDepths, bitsPerPixel, &PixelDepth::bitsPerPixel);
    if (found == kPixelDepths.end())
        return std::nullopt;
    return *found;
}

bool isSupportedLineHeight(long height) {
    return std::ranges::find(kLineHeights, height) != kLineHeights.end();
}

bool DibPixels::isInk(std::size_t row, std::size_t x) const {
    const auto pixel =
        bytes.subspan(row * rowBytes + x * static_cast<std::size_t>(depth.bytesPerPixel),
                      static_cast<std::size_t>(depth.bytesPerPixel));
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < pixel.size(); ++i)
        value |= static_cast<std::uint32_t>(pixel[i]) << (8 * i);
    return (value & depth.white) != depth.white;
}

void DibPixels::setWhite(std::size_t row, std::size_t x) {
    const auto pixel =
        bytes.subspan(row * rowBytes + x * static_cast<std::size_t>(depth.bytesPerPixel),
                      static_cast<std::size_t>(depth.bytesPerPixel));
    for (std::size_t i = 0; i < pixel.size(); ++i)
        pixel[i] |= static_cast<std::uint8_t>(depth.white >> (8 * i));
}

void whitenPadding(DibPixels pixels, std::size_t measuredWidth) {
    const std::size_t width = pixels.paddedWidth();
    for (std::size_t row = 0; row < pixels.rows; ++row) {
        for (std::size_t x = measuredWidth; x < width; ++x)
            pixels.setWhite(row, x);
    }
}

bool packImage(const DibPixels& pixels, std::size_t firstRow, std::span<std::uint8_t> image) {
    const std::size_t width = pixels.paddedWidth();
    // All three checks come before any bit is set, so a false return leaves the image untouched.
    const bool fits = firstRow + kImageRows <= pixels.rows &&
                      pixels.rows * pixels.rowBytes <= pixels.bytes.size() &&
                      image.size() >= imageBytes(width);
    if (!fits)
        return false;
    std::size_t bit = 0;
    for (std::size_t row = firstRow; row < firstRow + kImageRows; ++row) {
        for (std::size_t x = 0; x < width; ++x, ++bit) {
            if (pixels.isInk(row, x))
                image[bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
        }
    }
    return true;
}

}  // namespace glyphcast
