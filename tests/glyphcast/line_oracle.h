// Test helpers: the line as the graphics stand-in draws it, read back top-down at 32 bits per
// pixel (a path independent of Glyphcast's packing), and the packed image decoded by its rule.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gdi/display_settings.h"

namespace glyphcast::testing {

// ink[row][x], the top row first.
struct InkGrid {
    std::size_t width = 0;
    std::vector<std::vector<bool>> ink;

    bool any() const;
};

// The drawn line at the given logical resolution; its height is the font's line height.
InkGrid drawnLine(const std::string& text, int logPixels = platform::gdi::kNormalFontsLogPixels);

// The 16 x width image of a packed buffer: bit i at byte i / 8, mask 0x80 >> (i % 8), the bottom
// row first.
InkGrid decodeImage(std::span<const std::uint8_t> bits, std::size_t width);

// The measured width of a text on the current display.
long measuredWidth(const std::string& text);

// A text of lower-case letters whose measured width is `width`, or one whose width leaves
// `remainder` when divided by 4, searching words of up to three letters.
std::optional<std::string> textOfWidth(long width);
std::optional<std::string> textWithWidthRemainder(long remainder, long minimumWidth = 20);

}  // namespace glyphcast::testing
