/*
 * Converts colours to pixel values and stores them in device-independent bitmap rows. pixelValueOf
 * packs the channels directly at 16, 24 and 32 bits, and otherwise searches the palette from
 * paletteOf for the nearest entry. writePixel then places the value in a row whose length
 * dibRowBytes gives.
 */
#include "platform/gdi/pixel_format.h"

#include <array>
#include <limits>

namespace platform::gdi {
namespace {

constexpr RGBQUAD quad(BYTE red, BYTE green, BYTE blue) {
    // RGBQUAD stores blue first, in the byte order of a colour table entry.
    return RGBQUAD{blue, green, red, 0};
}

constexpr std::array<RGBQUAD, 2> kMonochrome{quad(0, 0, 0), quad(0xFF, 0xFF, 0xFF)};

constexpr std::array<RGBQUAD, 16> kSixteenColours{
    quad(0x00, 0x00, 0x00), quad(0x80, 0x00, 0x00), quad(0x00, 0x80, 0x00), quad(0x80, 0x80, 0x00),
    quad(0x00, 0x00, 0x80), quad(0x80, 0x00, 0x80), quad(0x00, 0x80, 0x80), quad(0xC0, 0xC0, 0xC0),
    quad(0x80, 0x80, 0x80), quad(0xFF, 0x00, 0x00), quad(0x00, 0xFF, 0x00), quad(0xFF, 0xFF, 0x00),
    quad(0x00, 0x00, 0xFF), quad(0xFF, 0x00, 0xFF), quad(0x00, 0xFF, 0xFF), quad(0xFF, 0xFF, 0xFF)};

// 3 bits of red, 3 of green and 2 of blue, so that index 0 is black and 0xFF white.
constexpr std::array<RGBQUAD, 256> makeEightBitPalette() {
    std::array<RGBQUAD, 256> palette{};
    for (unsigned index = 0; index < palette.size(); ++index) {
        // Each field's range is stretched to 0 to 255: index 0xE0 has red bits 7 and the others 0,
        // giving red 255, green 0, blue 0.
        palette[index] = quad(static_cast<BYTE>(((index >> 5) & 7) * 255 / 7),
                              static_cast<BYTE>(((index >> 2) & 7) * 255 / 7),
                              static_cast<BYTE>((index & 3) * 255 / 3));
    }
    return palette;
}
constexpr std::array<RGBQUAD, 256> kEightBit = makeEightBitPalette();

std::uint32_t nearestEntry(std::span<const RGBQUAD> palette, COLORREF colour) {
    const auto distance = [colour](const RGBQUAD& entry) {
        const int red = entry.rgbRed - GetRValue(colour);
        const int green = entry.rgbGreen - GetGValue(colour);
        const int blue = entry.rgbBlue - GetBValue(colour);
        return red * red + green * green + blue * blue;
    };
    std::uint32_t best = 0;
    // Ties keep the lower index, since only a strictly smaller distance replaces the best; an
    // empty palette gives 0.
    int bestDistance = std::numeric_limits<int>::max();
    for (std::uint32_t index = 0; index < palette.size(); ++index) {
        const int d = distance(palette[index]);
        if (d < bestDistance) {
            best = index;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace

std::span<const RGBQUAD> paletteOf(int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1:
            return kMonochrome;
        case 4:
            return kSixteenColours;
        case 8:
            return kEightBit;
        default:
            return {};
    }
}

std::uint32_t pixelValueOf(int bitsPerPixel, COLORREF colour) {
    const std::uint32_t red = GetRValue(colour);
    const std::uint32_t green = GetGValue(colour);
    const std::uint32_t blue = GetBValue(colour);
    switch (bitsPerPixel) {
        case 16:
            // Five bits per channel with the top bit 0: white gives 0x7FFF.
            return ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
        case 24:
        case 32:
            // Written low byte first, this puts blue, green and red in memory in that order; at 32
            // bits the fourth byte is 0.
            return (red << 16) | (green << 8) | blue;
        default:
            return nearestEntry(paletteOf(bitsPerPixel), colour);
    }
}

std::size_t dibRowBytes(std::size_t width, int bitsPerPixel) {
    // Rounds the bits up to a multiple of 32: width 10 at 4 bits is 40 bits, stored as 8 bytes.
    return (width * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
}

void writePixel(std::span<std::uint8_t> row, std::size_t x, int bitsPerPixel, std::uint32_t value) {
    if (bitsPerPixel < 8) {
        // Packed pixels: the leftmost one in the highest bits of its byte.
        const auto bits = static_cast<std::size_t>(bitsPerPixel);
        const std::size_t bitOffset = x * bits;
        // At 1 bit, x 3 gives shift 4 and mask 0x10; at 4 bits, x 1 gives shift 0 and mask 0x0F,
        // the low nibble of byte 0.
        const auto shift = static_cast<unsigned>(8 - bits - bitOffset % 8);
        const auto mask = static_cast<std::uint8_t>(((1u << bits) - 1) << shift);
        auto& byte = row[bitOffset / 8];
        // Only the masked bits change, so the other pixels in the same byte keep their values.
        byte = static_cast<std::uint8_t>((byte & ~mask) | ((value << shift) & mask));
        return;
    }
    const auto bytes = static_cast<std::size_t>(bitsPerPixel / 8);
    // Bytes are stored least significant first.
    for (std::size_t i = 0; i < bytes; ++i)
        row[x * bytes + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace platform::gdi
