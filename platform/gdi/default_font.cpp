/*
 * Loads kDefaultFontFile through FreeType and keeps one DefaultFont per line height in a
 * function-static cache that lasts until exit. forLineHeight scales the face so that the Windows
 * ascent plus descent spans the requested pixel height. glyph renders each byte's character once,
 * as a one-bit mask unpacked to one byte per pixel, and textWidth sums the cached advances. Bytes
 * are read as code page 1252 through unicodeOf.
 */
#include "platform/gdi/default_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace platform::gdi {
namespace {

// 0x80 to 0x9F of code page 1252; the five unassigned ones stand for themselves.
constexpr std::array<char16_t, 32> kWindows1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
using LibraryHandle = std::unique_ptr<FT_LibraryRec_, LibraryDeleter>;

struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FaceHandle = std::unique_ptr<FT_FaceRec_, FaceDeleter>;

LibraryHandle openLibrary() {
    FT_Library raw = nullptr;
    if (FT_Init_FreeType(&raw) != 0)
        raw = nullptr;
    return LibraryHandle(raw);
}

// Rounds a 16.16 fixed-point pixel count to whole pixels.
int roundFixed16(FT_Fixed value) {
    // Adding half a pixel before the shift rounds to the nearest pixel: 0x18000 (1.5) gives 2 and
    // 0x17FFF gives 1.
    return static_cast<int>((value + 0x8000) >> 16);
}

}  // namespace

struct DefaultFont::Face {
    FaceHandle handle;
};

// The fonts go before the library that made them.
struct DefaultFont::Cache {
    LibraryHandle library = openLibrary();
    std::map<int, std::unique_ptr<DefaultFont>> fonts;
    bool failureReported = false;
};

char32_t unicodeOf(unsigned char character) {
    // Below 0x80, and from 0xA0 up, a byte equals its code point; 0x85, for example, reads
    // kWindows1252High[5].
    if (character >= 0x80 && character < 0xA0)
        return kWindows1252High[character - 0x80];
    return character;
}

DefaultFont* DefaultFont::forLineHeight(int lineHeight) {
    static Cache cache;
    if (lineHeight <= 0)
        return nullptr;
    if (auto found = cache.fonts.find(lineHeight); found != cache.fonts.end())
        return found->second.get();

    FT_Face raw = nullptr;
    // A missing library or an unloadable file is reported on stderr only once, but the load is
    // tried again on every later call.
    if (!cache.library || FT_New_Face(cache.library.get(), kDefaultFontFile, 0, &raw) != 0) {
        if (!cache.failureReported)
            std::fprintf(stderr, "default font %s cannot be loaded\n", kDefaultFontFile);
        cache.failureReported = true;
        return nullptr;
    }
    FaceHandle face(raw);

    // The line is the Windows ascent plus descent; the em is scaled so that it spans the height.
    int ascentUnits = face->ascender;
    int descentUnits = -face->descender;
    // The OS/2 Windows metrics are used when their sum is positive. Otherwise the face's ascender
    // and negated descender are used, since FreeType gives the descender as negative.
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_OS2));
        os2 != nullptr && os2->usWinAscent + os2->usWinDescent > 0) {
        ascentUnits = os2->usWinAscent;
        descentUnits = os2->usWinDescent;
    }
    const int cellUnits = ascentUnits + descentUnits;
    if (cellUnits <= 0)
        return nullptr;
    // At 72 dpi points equal pixels, so this is the em in 26.6 pixels. With 1000 units per em, an
    // 800 + 200 unit cell and height 16, the em is 1024 (16 pixels) and the ascent is 12.8,
    // rounded to 13.
    const auto emSize26d6 =
        static_cast<FT_F26Dot6>(std::lround(64.0 * lineHeight * face->units_per_EM / cellUnits));
    if (FT_Set_Char_Size(face.get(), 0, emSize26d6, 72, 72) != 0)
        return nullptr;
    const auto ascent = static_cast<int>(std::lround(1.0 * lineHeight * ascentUnits / cellUnits));

    auto font = std::unique_ptr<DefaultFont>(
        new DefaultFont(std::make_unique<Face>(Face{std::move(face)}), lineHeight, ascent));
    return cache.fonts.emplace(lineHeight, std::move(font)).first->second.get();
}

DefaultFont::DefaultFont(std::unique_ptr<Face> face, int lineHeight, int ascent)
    : face_(std::move(face)), lineHeight_(lineHeight), ascent_(ascent) {}

DefaultFont::~DefaultFont() = default;

const GlyphMask& DefaultFont::glyph(unsigned char character) {
    auto& slot = glyphs_[character];
    if (slot)
        return *slot;
    // The slot is filled before loading, so a glyph whose load or render fails stays cached as it
    // is and is never tried again.
    slot.emplace();
    FT_Face face = face_->handle.get();
    const FT_UInt index = FT_Get_Char_Index(face, unicodeOf(character));
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return *slot;
    // linearHoriAdvance is the unhinted advance in 16.16 pixels. It is set before rendering, so a
    // glyph that fails to render still advances.
    slot->advance = roundFixed16(face->glyph->linearHoriAdvance);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0)
        return *slot;

    const FT_Bitmap& bitmap = face->glyph->bitmap;
    slot->left = face->glyph->bitmap_left;
    slot->top = face->glyph->bitmap_top;
    slot->width = static_cast<int>(bitmap.width);
    slot->rows = static_cast<int>(bitmap.rows);
    slot->ink.resize(static_cast<std::size_t>(slot->width) * bitmap.rows);
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const unsigned char* source =
            bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        for (unsigned column = 0; column < bitmap.width; ++column) {
            // Mono bitmaps pack eight pixels per byte with the first in the highest bit, so column
            // 10 tests 0x80 >> 2 in byte 1.
            const bool ink = (source[column / 8] & (0x80 >> (column % 8))) != 0;
            slot->ink[row * bitmap.width + column] = ink ? 1 : 0;
        }
    }
    return *slot;
}

std::optional<LONG> DefaultFont::textWidth(std::span<const char> text) {
    std::int64_t width = 0;
    for (const char character : text) {
        width += glyph(static_cast<unsigned char>(character)).advance;
        // The sum is checked after each addition, so it never overflows, and nothing is returned
        // once it passes LONG's maximum.
        if (width > std::numeric_limits<LONG>::max())
            return std::nullopt;
    }
    return static_cast<LONG>(width);
}

}  // namespace platform::gdi
