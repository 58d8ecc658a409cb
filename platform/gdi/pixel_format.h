// Pixels in each depth's own format: palette indices for 1, 4 and 8 bits (white is the last
// entry), 5-5-5 for 16 bits, blue-green-red bytes for 24 and 32 bits.
#pragma once

#include <cstdint>
#include <span>

#include "platform/gdi/gdi_types.h"

namespace platform::gdi {

// The colour table of a palette depth; empty for 16, 24 and 32 bits.
std::span<const RGBQUAD> paletteOf(int bitsPerPixel);

// The pixel value that stands for a colour (the nearest palette entry at palette depths).
std::uint32_t pixelValueOf(int bitsPerPixel, COLORREF colour);

// Bytes in one row of a device-independent bitmap: padded to a multiple of 4.
std::size_t dibRowBytes(std::size_t width, int bitsPerPixel);

// Stores a pixel value at column x of a row laid out as a device-independent bitmap row.
void writePixel(std::span<std::uint8_t> row, std::size_t x, int bitsPerPixel, std::uint32_t value);

}  // namespace platform::gdi
