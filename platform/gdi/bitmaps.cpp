/*
 * Emulates three GDI bitmap calls over the process-wide GdiState, holding its lock for each whole
 * call. CreateCompatibleBitmap stores a BitmapObject whose pixels are kept top row first, with
 * rows sized by dibRowBytes at the context's depth. GetObjectA describes the stored bitmap, and
 * GetDIBits copies its rows out in the direction the caller asks for. A call fails, with a last
 * error set, on a bad handle or argument or when injectedFailure answers true for its FailingCall.
 */
#include "platform/gdi/bitmaps.h"

#include <algorithm>
#include <cstring>

#include "platform/gdi/gdi_state.h"
#include "platform/gdi/pixel_format.h"
#include "platform/user/messages.h"

namespace platform::gdi {
namespace {

// Larger bitmaps are refused as a machine without that much display memory would.
constexpr std::size_t kMaxBitmapBytes = std::size_t{256} << 20;

// Row length of a device-dependent bitmap: padded to a whole number of 16-bit words.
LONG ddbWidthBytes(LONG width, int bitsPerPixel) {
    // For 37 pixels at 1 bit this gives (37 + 15) / 16 x 2 = 6 bytes. This rule feeds only
    // bmWidthBytes; the stored rows come from dibRowBytes.
    return static_cast<LONG>((static_cast<std::int64_t>(width) * bitsPerPixel + 15) / 16 * 2);
}

void fillHeader(BITMAPINFOHEADER& header, const BitmapObject& bitmap) {
    header.biWidth = bitmap.width;
    // A negative biHeight, which asks for a top-down read, is kept as the caller set it.
    if (header.biHeight >= 0)
        header.biHeight = bitmap.height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bitmap.bitsPerPixel);
    header.biCompression = BI_RGB;
    header.biSizeImage =
        static_cast<DWORD>(bitmap.rowBytes * static_cast<std::size_t>(bitmap.height));
    header.biClrUsed = 0;
    header.biClrImportant = 0;
}

}  // namespace
}  // namespace platform::gdi

using namespace platform::gdi;

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    const DeviceContext* context = state.context(dc);
    if (context == nullptr || width <= 0 || height <= 0 ||
        injectedFailure(FailingCall::CreateCompatibleBitmap)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::size_t rowBytes =
        dibRowBytes(static_cast<std::size_t>(width), context->bitsPerPixel);
    // Dividing instead of multiplying keeps rowBytes x height from overflowing. Under the 256 MiB
    // limit, a height of 1024 allows rows of at most 262144 bytes.
    if (rowBytes > kMaxBitmapBytes / static_cast<std::size_t>(height)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    BitmapObject bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bitsPerPixel = context->bitsPerPixel;
    bitmap.rowBytes = rowBytes;
    bitmap.pixels.assign(rowBytes * static_cast<std::size_t>(height), 0);
    return state.addBitmap(std::move(bitmap));
}

int GetObjectA(HGDIOBJ object, int bufferSize, LPVOID buffer) {
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    const BitmapObject* bitmap = state.bitmap(object);
    if (bitmap == nullptr || injectedFailure(FailingCall::GetObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The null-buffer size query comes before the size check, so bufferSize is ignored in that
    // case.
    if (buffer == nullptr)
        return sizeof(BITMAP);
    if (bufferSize < static_cast<int>(sizeof(BITMAP))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const BITMAP description{.bmType = 0,
                             .bmWidth = bitmap->width,
                             .bmHeight = bitmap->height,
                             .bmWidthBytes = ddbWidthBytes(bitmap->width, bitmap->bitsPerPixel),
                             .bmPlanes = 1,
                             .bmBitsPixel = static_cast<WORD>(bitmap->bitsPerPixel),
                             .bmBits = nullptr};
    std::memcpy(buffer, &description, sizeof description);
    return sizeof(BITMAP);
}

int GetDIBits(HDC dc, HBITMAP handle, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info,
              UINT usage) {
    auto& state = GdiState::instance();
    const auto lock = state.lock();
    const BitmapObject* bitmap = state.bitmap(handle);
    if (state.context(dc) == nullptr || bitmap == nullptr || info == nullptr ||
        info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS ||
        injectedFailure(FailingCall::GetDIBits)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    BITMAPINFOHEADER& header = info->bmiHeader;
    // A header-only query returns 1 without touching the pixels or the colour table.
    if (bits == nullptr) {
        fillHeader(header, *bitmap);
        return 1;
    }
    // Only the bitmap's own format is read back; no conversion between depths.
    const bool sameFormat =
        header.biBitCount == bitmap->bitsPerPixel && header.biCompression == BI_RGB &&
        header.biWidth == bitmap->width &&
        (header.biHeight == bitmap->height || header.biHeight == -bitmap->height);
    if (!sameFormat || start >= static_cast<UINT>(bitmap->height)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool bottomUp = header.biHeight > 0;
    const auto height = static_cast<UINT>(bitmap->height);
    const UINT copied = std::min(lines, height - start);
    auto* out = static_cast<std::uint8_t*>(bits);
    for (UINT scan = 0; scan < copied; ++scan) {
        const UINT dibLine = start + scan;
        const UINT sourceRow = bottomUp ? height - 1 - dibLine : dibLine;
        const auto* source = bitmap->pixels.data() + sourceRow * bitmap->rowBytes;
        std::memcpy(out + std::size_t{scan} * bitmap->rowBytes, source, bitmap->rowBytes);
    }
    // The palette goes right after the header, at offset biSize, so info must have room for it
    // there.
    if (const auto palette = paletteOf(bitmap->bitsPerPixel); !palette.empty())
        std::memcpy(reinterpret_cast<std::uint8_t*>(info) + header.biSize, palette.data(),
                    palette.size_bytes());
    // The header is filled after the copy so that it describes the rows just written; biSize keeps
    // the caller's value.
    fillHeader(header, *bitmap);
    return static_cast<int>(copied);
}
