/*
 * Measures a line with the screen window DC's current font and draws it into a compatible bitmap.
 * It reads the bitmap back as a bottom-up DIB in the display's own depth and passes those pixels,
 * with a span over the caller's bits, to packImage. castLine runs these steps in a fixed order and
 * stops at the first failure through fail. The wrapper objects are declared in order of use, so
 * C++ destroys them in reverse: the selection goes before the bitmap and the DCs.
 */
#include "glyphcast/glyphcast.h"

#include <limits>
#include <span>

#include "glyphcast/dib_image.h"
#include "glyphcast/failure_messages.h"
#include "glyphcast/gdi_resources.h"
#include "platform/user/message_box.h"

namespace glyphcast {
namespace {

std::int32_t fail(Failure failure) {
    // The caption is null and the text comes from messageFor. The box waits for OK before the 0 is
    // returned, and every failure path passes that 0 back unchanged.
    MessageBoxA(nullptr, messageFor(failure), nullptr, MB_OK);
    return 0;
}

// The description block: the header and room for the colour table that the read-back fills
// (2^bits entries up to 16 bits per pixel).
std::size_t descriptionBytes(int bitsPerPixel) {
    // For 1 bit this is 40 + 2 x 4 = 48 bytes, and for 8 bits it is 40 + 256 x 4. A depth of 32
    // falls through to sizeof(BITMAPINFO), which is the header plus one RGBQUAD.
    if (bitsPerPixel <= 16)
        return sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * (std::size_t{1} << bitsPerPixel);
    return bitsPerPixel == 24 ? sizeof(BITMAPINFOHEADER) : sizeof(BITMAPINFO);
}

// A line with nothing to draw: no bitmap to read, an empty image.
std::int32_t emptyLine(const SIZE& measured, std::int32_t* size) {
    if (!isSupportedLineHeight(measured.cy))
        return fail(Failure::FontSize);
    // size[0] keeps the measured width of 0 and bits is never written, so this success reports a 0
    // x 16 image.
    size[1] = kImageRows;
    return 1;
}

std::int32_t castLine(const char* text, std::int32_t length, std::uint8_t* bits,
                      std::int32_t* size) {
    const ScreenDc screen(GetWindowDC(nullptr));
    // A failed measurement is passed over: the empty size then makes the bitmap fail.
    SIZE measured{0, 0};
    const bool wasMeasured = GetTextExtentPoint32A(screen.get(), text, length, &measured) != FALSE;
    size[0] = measured.cx;
    size[1] = measured.cy;
    if (wasMeasured && measured.cx == 0)
        return emptyLine(measured, size);

    const MemoryDc memory(CreateCompatibleDC(screen.get()));
    const Bitmap bitmap(CreateCompatibleBitmap(screen.get(), measured.cx, measured.cy));
    if (!bitmap)
        return fail(Failure::BitmapCreation);
    const BitmapSelection selection(memory.get(), bitmap.get());
    if (!selection.selected())
        return fail(Failure::BitmapSelection);
    TextOutA(memory.get(), 0, 0, text, length);

    BITMAP description{};
    if (GetObjectA(bitmap.get(), sizeof description, &description) == 0)
        return fail(Failure::BitmapDescription);

    // GPTR zero-fills the block, so every header field and colour-table entry that neither the
    // assignment nor GetDIBits sets stays 0.
    const GlobalBlock infoBlock(GlobalAlloc(GPTR, descriptionBytes(description.bmBitsPixel)));
    if (!infoBlock)
        return fail(Failure::Memory);
    auto* info = static_cast<BITMAPINFO*>(infoBlock.get());
    BITMAPINFOHEADER& header = info->bmiHeader;
    // DIB rows are padded to 32 bits: 37 pixels at 1 bit take (37 + 31) / 32 x 4 = 8 bytes, and at
    // 24 bits (888 + 31) / 32 x 4 = 112 bytes.
    const auto rowBytes =
        (static_cast<std::uint64_t>(description.bmWidth) * description.bmBitsPixel + 31) / 32 * 4;
    const auto imageSize = rowBytes * static_cast<std::uint64_t>(description.bmHeight);
    if (imageSize > std::numeric_limits<DWORD>::max())
        return fail(Failure::Memory);
    header = BITMAPINFOHEADER{.biSize = sizeof(BITMAPINFOHEADER),
                              .biWidth = description.bmWidth,
                              .biHeight = description.bmHeight,
                              .biPlanes = description.bmPlanes,
                              .biBitCount = description.bmBitsPixel,
                              .biCompression = BI_RGB,
                              .biSizeImage = static_cast<DWORD>(imageSize),
                              .biXPelsPerMeter = 0,
                              .biYPelsPerMeter = 0,
                              .biClrUsed = 0,
                              .biClrImportant = 0};
    const GlobalBlock pixelBlock(GlobalAlloc(GMEM_FIXED, header.biSizeImage));
    if (!pixelBlock)
        return fail(Failure::Memory);
    // The read is bottom-up because biHeight is positive, and the colour table goes into the room
    // that descriptionBytes reserved after the header.
    if (GetDIBits(screen.get(), bitmap.get(), 0, static_cast<UINT>(description.bmHeight),
                  pixelBlock.get(), info, DIB_RGB_COLORS) == 0)
        return fail(Failure::PixelReadBack);

    const auto depth = pixelDepthFor(description.bmBitsPixel);
    if (!depth)
        return fail(Failure::ColourDepth);
    if (!isSupportedLineHeight(description.bmHeight))
        return fail(Failure::FontSize);

    DibPixels pixels{
        .bytes = std::span(static_cast<std::uint8_t*>(pixelBlock.get()), header.biSizeImage),
        .rowBytes = rowBytes,
        .rows = static_cast<std::size_t>(description.bmHeight),
        .depth = *depth};
    const std::size_t width = pixels.paddedWidth();
    const auto measuredWidth = static_cast<std::size_t>(measured.cx);
    // When the padded width differs from the measured one, size reports the padded width and
    // whitenPadding is given the measured width.
    if (width != measuredWidth) {
        size[0] = static_cast<std::int32_t>(width);
        whitenPadding(pixels, measuredWidth);
    }
    // A 20-pixel line gives its middle 16 rows.
    const auto firstRow = (pixels.rows - kImageRows) / 2;
    size[1] = kImageRows;
    if (!packImage(pixels, firstRow, std::span(bits, imageBytes(width))))
        return fail(Failure::PixelReadBack);
    return 1;
}

}  // namespace
}  // namespace glyphcast

WINAPI_EXPORT std::int32_t Glyphcast(const char* text, std::int32_t length, std::uint8_t* bits,
                                     std::int32_t* size) {
    // Without somewhere to put the image and its size there is nothing to draw for.
    if (bits == nullptr || size == nullptr)
        return 0;
    return glyphcast::castLine(text, length, bits, size);
}
