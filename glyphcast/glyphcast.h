// Glyphcast: a line of text drawn with the display's default font as a one-bit image 16 pixels
// high.
#pragma once

#include <cstdint>

extern "C" {
// Draws `length` characters of `text` and sets, in the zeroed `bits` of 2 x W bytes, one bit per
// ink pixel: the bottom row first, each row from left to right, rows packed without gaps, the
// first pixel of each byte in its highest bit. W is the text's width padded to the display's row
// alignment (at most the width plus 3). `size` receives (W, 16); after a failure it may hold the
// measured size. Returns 1, or 0 after a failure, which is shown in a message box.
std::int32_t Glyphcast(const char* text, std::int32_t length, std::uint8_t* bits,
                       std::int32_t* size);
}
