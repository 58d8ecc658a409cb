// The default font through the device context: extents, line heights, and what TextOutA paints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gdi/bitmaps.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/display_settings.h"

namespace {

using platform::gdi::ScopedDisplaySettings;

// The size starts at -1 so that a call which wrote nothing shows up in the result.
SIZE extentOf(const std::string& text) {
    HDC screen = GetWindowDC(nullptr);
    SIZE size{-1, -1};
    EXPECT_TRUE(GetTextExtentPoint32A(screen, text.data(), static_cast<int>(text.size()), &size));
    ReleaseDC(nullptr, screen);
    return size;
}

TEST(TextExtent, IsTheLineHeightHighForEveryResolution) {
    for (const auto& [logPixels, height] : {std::pair{96, 16}, {120, 20}, {144, 24}, {72, 12}}) {
        const ScopedDisplaySettings display({32, logPixels});
        // The height is the line height whatever the characters, descenders and byte 0xC9
        // included, and empty text has zero width.
        EXPECT_EQ(extentOf("Hgjp\xC9").cy, height) << logPixels;
        EXPECT_EQ(extentOf("").cx, 0);
    }
}

TEST(TextExtent, AddsWholePixelAdvancesWithoutKerning) {
    const ScopedDisplaySettings display({32, 96});
    for (const auto& [left, right] : {std::pair{"AV", "To"}, {"W", "ay"}, {"i", "iiii"}}) {
        // Concatenating adds the widths exactly, so pairs such as "AV" and "To" get no kerning
        // adjustment.
        EXPECT_EQ(extentOf(std::string(left) + right).cx, extentOf(left).cx + extentOf(right).cx);
        EXPECT_GT(extentOf(left).cx, 0);
    }
    // Large fonts are wider too.
    const long normal = extentOf("Wide text").cx;
    // 120 dpi scales the advances up as well as the line height.
    const ScopedDisplaySettings large({32, 120});
    EXPECT_GT(extentOf("Wide text").cx, normal);
}

TEST(TextExtent, RefusesArgumentsThatDescribeNoText) {
    HDC screen = GetWindowDC(nullptr);
    SIZE size{7, 7};
    EXPECT_FALSE(GetTextExtentPoint32A(screen, "abc", -1, &size));
    EXPECT_FALSE(GetTextExtentPoint32A(screen, nullptr, 3, &size));
    EXPECT_FALSE(GetTextExtentPoint32A(screen, "abc", 3, nullptr));
    EXPECT_FALSE(GetTextExtentPoint32A(nullptr, "abc", 3, &size));
    // No refused call writes to the size, so it still holds 7.
    EXPECT_EQ(size.cx, 7);
    ReleaseDC(nullptr, screen);
}

// Pixels of a 32-bit bitmap wider than the text, top row first.
std::vector<std::vector<std::uint32_t>> paint(const std::string& text, int extraColumns) {
    // The override lasts the whole function, so the extent and the painting both use 32 bits at 96
    // dpi.
    const ScopedDisplaySettings display({32, 96});
    const SIZE extent = extentOf(text);
    HDC screen = GetWindowDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // The extra columns lie outside the text box and show what TextOutA leaves untouched.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, extent.cx + extraColumns, extent.cy);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    EXPECT_TRUE(TextOutA(memory, 0, 0, text.data(), static_cast<int>(text.size())));
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER),
                      extent.cx + extraColumns,
                      -extent.cy,
                      1,
                      32,
                      BI_RGB,
                      0,
                      0,
                      0,
                      0,
                      0};
    const auto width = static_cast<std::size_t>(extent.cx + extraColumns);
    std::vector<std::uint32_t> pixels(width * static_cast<std::size_t>(extent.cy));
    EXPECT_EQ(GetDIBits(screen, bitmap, 0, static_cast<UINT>(extent.cy), pixels.data(), &info,
                        DIB_RGB_COLORS),
              extent.cy);
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    std::vector<std::vector<std::uint32_t>> rows;
    // Splits the flat buffer into rows of width pixels, giving extent.cy rows in all.
    for (std::size_t row = 0; row < pixels.size() / width; ++row)
        rows.emplace_back(pixels.begin() + static_cast<std::ptrdiff_t>(row * width),
                          pixels.begin() + static_cast<std::ptrdiff_t>((row + 1) * width));
    return rows;
}

TEST(TextOut, PaintsBlackTextOnAnOpaqueWhiteBoxOfTheTextsExtent) {
    const std::string text = "Il|";
    const long width = extentOf(text).cx;
    const auto rows = paint(text, 3);
    std::size_t ink = 0;
    for (const auto& row : rows) {
        for (std::size_t x = 0; x < row.size(); ++x) {
            // A new bitmap starts at zero and the text box ends at the text's width.
            if (static_cast<long>(x) >= width) {
                EXPECT_EQ(row[x], 0u) << "outside the box the new bitmap stays black";
                continue;
            }
            EXPECT_TRUE(row[x] == 0x00FFFFFF || row[x] == 0) << std::hex << row[x];
            ink += row[x] == 0 ? 1 : 0;
        }
    }
    // Three upright strokes: each at least the cap height of ink.
    EXPECT_GE(ink, 3u * 9u);
    // Spaces give a full 16-row box at 96 dpi that is all background and has no ink.
    EXPECT_TRUE(paint("    ", 0).size() == 16);
    for (const auto& row : paint("    ", 0)) {
        for (const auto pixel : row)
            EXPECT_EQ(pixel, 0x00FFFFFFu);
    }
}

}  // namespace
