// The display's default font: DejaVu Sans rendered by FreeType in one-bit mode without hinting,
// with whole-pixel advances, so the same text gives the same pixels wherever that font and
// FreeType are installed. Its cell (ascent plus descent) is exactly the line height it is made for.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/gdi/gdi_types.h"

namespace platform::gdi {

inline constexpr const char* kDefaultFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct GlyphMask {
    int advance = 0;  // whole pixels
    int left = 0;     // from the pen position to the first column
    int top = 0;      // from the baseline up to the first row
    int width = 0;
    int rows = 0;
    std::vector<std::uint8_t> ink;  // rows x width, 1 for ink
};

class DefaultFont {
public:
    // The font for a line height, made once per process; null when the font file cannot be
    // loaded (reported once on stderr). Callers serialise access.
    static DefaultFont* forLineHeight(int lineHeight);

    ~DefaultFont();
    DefaultFont(const DefaultFont&) = delete;
    DefaultFont& operator=(const DefaultFont&) = delete;

    int lineHeight() const { return lineHeight_; }
    int ascent() const { return ascent_; }

    // Characters are of the Western code page (1252).
    const GlyphMask& glyph(unsigned char character);
    // Null when the width does not fit a LONG.
    std::optional<LONG> textWidth(std::span<const char> text);

private:
    struct Face;
    struct Cache;
    DefaultFont(std::unique_ptr<Face> face, int lineHeight, int ascent);

    std::unique_ptr<Face> face_;
    int lineHeight_;
    int ascent_;
    std::array<std::optional<GlyphMask>, 256> glyphs_;
};

// The Unicode character that a code page 1252 character stands for.
char32_t unicodeOf(unsigned char character);

}  // namespace platform::gdi
