// Reading a bottom-up device-independent bitmap of the rendered line into the one-bit image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace glyphcast {

inline constexpr int kImageRows = 16;

struct PixelDepth {
    int bitsPerPixel;
    int bytesPerPixel;
    std::uint32_t white;  // a pixel is ink when (value AND white) != white
};

// The depths the image can be read from; nothing for any other.
std::optional<PixelDepth> pixelDepthFor(int bitsPerPixel);

// Only these line heights hold the 16 image rows (20 is the line of large system fonts).
bool isSupportedLineHeight(long height);

// The pixel rows of the read-back bitmap, bottom row first, each `rowBytes` long.
struct DibPixels {
    std::span<std::uint8_t> bytes;
    std::size_t rowBytes;
    std::size_t rows;
    PixelDepth depth;

    // W: the padded row in whole pixels.
    std::size_t paddedWidth() const {
        return rowBytes / static_cast<std::size_t>(depth.bytesPerPixel);
    }
    bool isInk(std::size_t row, std::size_t x) const;
    void setWhite(std::size_t row, std::size_t x);
};

// Paints the columns from the measured width to W white in every row, so that padding never
// reads as ink.
void whitenPadding(DibPixels pixels, std::size_t measuredWidth);

constexpr std::size_t imageBytes(std::size_t paddedWidth) {
    return paddedWidth * kImageRows / 8;
}

// Sets the bit of every ink pixel of the 16 rows from `firstRow` (each row read from its own
// start) in `image`, which holds 2 x W bytes. False, with nothing set, when the rows or the image
// are too short for that.
[[nodiscard]] bool packImage(const DibPixels& pixels, std::size_t firstRow,
                             std::span<std::uint8_t> image);

}  // namespace glyphcast
