/*
 * Implements the screen and memory device contexts over the process-wide GdiState table, and draws
 * text into a memory context's selected bitmap. Every entry point takes the state lock before it
 * looks up a handle, and display settings are read before that lock is taken. A memory context
 * starts with the stock bitmap. SelectObject moves the selectedInto link between bitmaps, DeleteDC
 * clears it, and DeleteObject refuses a bitmap while that link is set. TextOutA measures the text
 * with the default font, paints a white box, then paints each glyph's ink in black at the bitmap's
 * depth.
 */
#include "platform/gdi/device_context.h"

#include <algorithm>
#include <span>

#include "platform/gdi/default_font.h"
#include "platform/gdi/display_settings.h"
#include "platform/gdi/gdi_state.h"
#include "platform/gdi/pixel_format.h"
#include "platform/user/messages.h"

namespace platform::gdi {
namespace {

// These are converted per bitmap through pixelValueOf; at 1 bit per pixel, black becomes index 0
// and white index 1 of the monochrome palette.
constexpr COLORREF kTextColour = RGB(0, 0, 0);
constexpr COLORREF kBackgroundColour = RGB(0xFF, 0xFF, 0xFF);

// Text as a span, or nothing when the arguments do not describe readable characters.
std::optional<std::span<const char>> textSpan(LPCSTR text, int length) {
    // A null pointer with length 0 is accepted and gives an empty span, so measuring it yields
    // width 0 and drawing it fills nothing.
    if (length < 0 || (text == nullptr && length > 0))
        return std::nullopt;
    return std::span<const char>(text, static_cast<std::size_t>(length));
}

void fillRectangle(BitmapObject& bitmap, LONG left, LONG top, LONG right, LONG bottom,
                   std::uint32_t value) {
    // Clips the box to the bitmap; when the clipped box is empty (left at or past right, as with
    // empty text), the loops do nothing.
    left = std::max<LONG>(left, 0);
    top = std::max<LONG>(top, 0);
    right = std::min(right, bitmap.width);
    bottom = std::min(bottom, bitmap.height);
    for (LONG y = top; y < bottom; ++y) {
        auto row = bitmap.row(y);
        for (LONG x = left; x < right; ++x)
            writePixel(row, static_cast<std::size_t>(x), bitmap.bitsPerPixel, value);
    }
}

// A glyph's first row sits glyph.top pixels above the baseline: with y 5, ascent 13 (baseline 18)
// and top 11, its rows start at bitmap row 7. Positions are 64-bit so pen plus offset cannot wrap,
// and each row or column outside the bitmap is skipped on its own.
void drawGlyph(BitmapObject& bitmap, const GlyphMask& glyph, std::int64_t penX,
               std::int64_t baseline, std::uint32_t value) {
    for (int row = 0; row < glyph.rows; ++row) {
        const std::int64_t y = baseline - glyph.top + row;
        if (y < 0 || y >= bitmap.height)
            continue;
        auto target = bitmap.row(static_cast<LONG>(y));
        for (int column = 0; column < glyph.width; ++column) {
            const std::int64_t x = penX + glyph.left + column;
            if (x < 0 || x >= bitmap.width)
                continue;
            // Only ink pixels are written; the rest keep the background that TextOutA painted
            // first.
            if (glyph.ink[static_cast<std::size_t>(row * glyph.width + column)] != 0)
                writePixel(target, static_cast<std::size_t>(x), bitmap.bitsPerPixel, value);
        }
    }
}

}  // namespace
}  // namespace platform::gdi

using namespace platform::gdi;

HDC GetWindowDC(HWND window) {
    // Only a null window is accepted, and every call creates a new screen context that ReleaseDC
    // must free.
    if (window != nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Read before the state lock is taken, since it may read display.ini from disk.
    const DisplaySettings settings = currentDisplaySettings();
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    return state.addContext(DeviceContext{.memory = false,
                                          .bitsPerPixel = settings.bitsPerPixel,
                                          .logPixels = settings.logPixels,
                                          .lineHeight = settings.lineHeight()});
}

int ReleaseDC(HWND, HDC dc) {
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    const DeviceContext* context = state.context(dc);
    // Only screen contexts are released here; memory contexts need DeleteDC, and an unknown handle
    // gives 0.
    if (context == nullptr || context->memory)
        return 0;
    return state.remove(dc) ? 1 : 0;
}

HDC CreateCompatibleDC(HDC dc) {
    DeviceContext reference;
    // Null means the screen: its depth, logical resolution and line height come from the current
    // display settings, read outside the lock.
    if (dc == nullptr) {
        const DisplaySettings settings = currentDisplaySettings();
        reference = {.bitsPerPixel = settings.bitsPerPixel,
                     .logPixels = settings.logPixels,
                     .lineHeight = settings.lineHeight()};
    }
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    if (dc != nullptr) {
        const DeviceContext* context = state.context(dc);
        if (context == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // Copies the source context's depth and line height, so a memory context made from another
        // memory context inherits the same values.
        reference = *context;
    }
    HDC memory = state.addContext(DeviceContext{.memory = true,
                                                .bitsPerPixel = reference.bitsPerPixel,
                                                .logPixels = reference.logPixels,
                                                .lineHeight = reference.lineHeight,
                                                .selectedBitmap = state.stockBitmap()});
    return memory;
}

BOOL DeleteDC(HDC dc) {
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    const DeviceContext* context = state.context(dc);
    if (context == nullptr || !context->memory)
        return FALSE;
    // Clears the link of a non-stock bitmap so that DeleteObject can delete it afterwards; the
    // stock bitmap never carries a link.
    if (BitmapObject* selected = state.bitmap(context->selectedBitmap);
        selected != nullptr && !selected->stock)
        selected->selectedInto = nullptr;
    return state.remove(dc) ? TRUE : FALSE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    DeviceContext* context = state.context(dc);
    BitmapObject* bitmap = state.bitmap(object);
    // A screen context, a handle that is not a bitmap (contexts included) or an injected test
    // failure all fail with ERROR_INVALID_PARAMETER.
    if (context == nullptr || bitmap == nullptr || !context->memory ||
        injectedFailure(FailingCall::SelectObject)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Reselecting the current bitmap returns it without the depth and ownership checks.
    if (context->selectedBitmap == object)
        return object;
    // A monochrome bitmap fits a context of any depth; any other must match exactly, so a 16-bit
    // bitmap in a 32-bit context is refused.
    const bool compatibleDepth =
        bitmap->bitsPerPixel == context->bitsPerPixel || bitmap->bitsPerPixel == 1;
    // The stock bitmap may sit in many contexts at once, because its selectedInto is never set.
    if (!compatibleDepth || (!bitmap->stock && bitmap->selectedInto != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HGDIOBJ previous = context->selectedBitmap;
    // The replaced bitmap is released before the new one is claimed, so once the caller has it
    // back it can be deleted or selected elsewhere.
    if (BitmapObject* old = state.bitmap(previous); old != nullptr && !old->stock)
        old->selectedInto = nullptr;
    if (!bitmap->stock)
        bitmap->selectedInto = dc;
    context->selectedBitmap = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    const BitmapObject* bitmap = state.bitmap(object);
    // A context is not a bitmap in the table, so passing a context handle also returns FALSE.
    if (bitmap == nullptr || bitmap->stock || bitmap->selectedInto != nullptr)
        return FALSE;
    return state.remove(object) ? TRUE : FALSE;
}

int GetDeviceCaps(HDC dc, int index) {
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    const DeviceContext* context = state.context(dc);
    // An unknown handle gives 0 without setting a last error.
    if (context == nullptr)
        return 0;
    switch (index) {
        case BITSPIXEL:
            return context->bitsPerPixel;
        case PLANES:
            return 1;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return context->logPixels;
        default:
            return 0;
    }
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size) {
    const auto characters = textSpan(text, length);
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    const DeviceContext* context = state.context(dc);
    if (context == nullptr || !characters || size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The font is chosen by the context's line height, so contexts at 96 and 120 logical pixels
    // measure with different fonts; a font that cannot load fails the call.
    DefaultFont* font = DefaultFont::forLineHeight(context->lineHeight);
    const auto width = font != nullptr ? font->textWidth(*characters) : std::nullopt;
    if (!width) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *size = SIZE{*width, context->lineHeight};
    return TRUE;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
    const auto characters = textSpan(text, length);
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    const DeviceContext* context = state.context(dc);
    DefaultFont* font =
        context != nullptr ? DefaultFont::forLineHeight(context->lineHeight) : nullptr;
    // An unknown handle leaves font null, so it fails here just as unreadable text does.
    if (font == nullptr || !characters) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The screen has no surface here: drawing on it succeeds and shows nothing.
    BitmapObject* bitmap = context->memory ? state.bitmap(context->selectedBitmap) : nullptr;
    if (bitmap == nullptr)
        return TRUE;

    const auto width = font->textWidth(*characters);
    // A width that does not fit a LONG fails without setting a last error, before any pixel is
    // written.
    if (!width)
        return FALSE;
    // Keeps the box's right and bottom edges within LONG when x or y is near its limit;
    // fillRectangle then clips them to the bitmap.
    const auto clampToLong = [](std::int64_t value) {
        return static_cast<LONG>(std::clamp<std::int64_t>(value, -0x7FFFFFFF, 0x7FFFFFFF));
    };
    // The opaque box covers the text's measured width and one line height: x 10, y 5, width 50 and
    // line height 16 paint columns 10 to 59 and rows 5 to 20.
    fillRectangle(*bitmap, x, y, clampToLong(std::int64_t{x} + *width),
                  clampToLong(std::int64_t{y} + font->lineHeight()),
                  pixelValueOf(bitmap->bitsPerPixel, kBackgroundColour));

    const std::uint32_t ink = pixelValueOf(bitmap->bitsPerPixel, kTextColour);
    std::int64_t penX = x;
    // The baseline lies ascent pixels below the top edge given by y.
    const std::int64_t baseline = std::int64_t{y} + font->ascent();
    for (const char character : *characters) {
        const GlyphMask& glyph = font->glyph(static_cast<unsigned char>(character));
        drawGlyph(*bitmap, glyph, penX, baseline, ink);
        // The pen moves right by each glyph's whole-pixel advance; the glyph's left and top
        // offsets place its ink relative to the pen.
        penX += glyph.advance;
    }
    return TRUE;
}
