/*
 * Builds an image of the text that does not go through Glyphcast's packing, so tests have
 * something to compare Glyphcast's output against. drawnLine draws the text with the display calls
 * into a bitmap sized to its measured extent and reads it back top-down at 32 bits. It marks every
 * pixel that is not fully white. decodeImage unpacks a packed buffer into the same InkGrid shape,
 * so the two can be compared row by row. measuredWidth asks the current display for a text's
 * width, and firstWord uses it to search short lower-case words for one whose width meets a test's
 * condition.
 */
#include "tests/glyphcast/line_oracle.h"

#include <functional>

#include "platform/gdi/bitmaps.h"
#include "platform/gdi/device_context.h"

namespace glyphcast::testing {
namespace {

// Searches depth-first for a word in alphabetical order: all one-letter words, then two-letter
// words, then three-letter words. It returns the first word whose measured width `accept` takes,
// which can mean up to 18,278 measurements. `word` is shared by every level of the recursion; each
// pop_back restores it before the next letter is tried.
std::optional<std::string> firstWord(const std::function<bool(long)>& accept) {
    std::string word;
    const std::function<std::optional<std::string>(std::size_t)> search =
        [&](std::size_t letters) -> std::optional<std::string> {
        if (word.size() == letters)
            return accept(measuredWidth(word)) ? std::optional(word) : std::nullopt;
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            word.push_back(letter);
            auto found = search(letters);
            word.pop_back();
            if (found)
                return found;
        }
        return std::nullopt;
    };
    for (std::size_t letters = 1; letters <= 3; ++letters) {
        if (auto found = search(letters))
            return found;
    }
    return std::nullopt;
}

}  // namespace

bool InkGrid::any() const {
    for (const auto& row : ink) {
        for (const bool pixel : row) {
            if (pixel)
                return true;
        }
    }
    return false;
}

// The display is switched to 32 bits at the given resolution for this call only, so the font and
// the extent follow logPixels.
InkGrid drawnLine(const std::string& text, int logPixels) {
    const platform::gdi::ScopedDisplaySettings display(
        {.bitsPerPixel = 32, .logPixels = logPixels});
    HDC screen = GetWindowDC(nullptr);
    SIZE extent{};
    GetTextExtentPoint32A(screen, text.data(), static_cast<int>(text.size()), &extent);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, extent.cx, extent.cy);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    TextOutA(memory, 0, 0, text.data(), static_cast<int>(text.size()));

    BITMAPINFO info{};
    // A negative height asks for the rows top-down, so row 0 is the top of the line, as InkGrid
    // expects. Rows of 32-bit pixels need no padding, so the vector has exactly width × height
    // entries.
    info.bmiHeader = {.biSize = sizeof(BITMAPINFOHEADER),
                      .biWidth = extent.cx,
                      .biHeight = -extent.cy,
                      .biPlanes = 1,
                      .biBitCount = 32,
                      .biCompression = BI_RGB,
                      .biSizeImage = 0,
                      .biXPelsPerMeter = 0,
                      .biYPelsPerMeter = 0,
                      .biClrUsed = 0,
                      .biClrImportant = 0};
    const auto width = static_cast<std::size_t>(extent.cx);
    const auto height = static_cast<std::size_t>(extent.cy);
    std::vector<std::uint32_t> pixels(width * height);
    GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    // The bitmap is deselected before it is deleted, and the device contexts are released before
    // the grid is built from the copied pixels.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    InkGrid grid{width, std::vector(height, std::vector<bool>(width))};
    for (std::size_t row = 0; row < height; ++row) {
        for (std::size_t x = 0; x < width; ++x)
            grid.ink[row][x] = (pixels[row * width + x] & 0xFFFFFF) != 0xFFFFFF;
    }
    return grid;
}

InkGrid decodeImage(std::span<const std::uint8_t> bits, std::size_t width) {
    constexpr std::size_t kRows = 16;
    InkGrid grid{width, std::vector(kRows, std::vector<bool>(width))};
    for (std::size_t fromBottom = 0; fromBottom < kRows; ++fromBottom) {
        for (std::size_t x = 0; x < width; ++x) {
            // Bits run on continuously from row to row with no alignment. For width 37, row 1 from
            // the bottom at x 0 is bit 37, the mask 0x04 in byte 4. fromBottom 0 becomes the
            // grid's last row.
            const std::size_t bit = fromBottom * width + x;
            grid.ink[kRows - 1 - fromBottom][x] = (bits[bit / 8] & (0x80u >> (bit % 8))) != 0;
        }
    }
    return grid;
}

long measuredWidth(const std::string& text) {
    HDC screen = GetWindowDC(nullptr);
    SIZE extent{};
    GetTextExtentPoint32A(screen, text.data(), static_cast<int>(text.size()), &extent);
    ReleaseDC(nullptr, screen);
    // Only the width is returned; the height of the extent is dropped.
    return extent.cx;
}

std::optional<std::string> textOfWidth(long width) {
    return firstWord([width](long measured) { return measured == width; });
}

// minimumWidth keeps the search away from very narrow words.
std::optional<std::string> textWithWidthRemainder(long remainder, long minimumWidth) {
    return firstWord(
        [=](long measured) { return measured >= minimumWidth && measured % 4 == remainder; });
}

}  // namespace glyphcast::testing
