// glyphcast [--depth N] [--large-fonts] TEXT: prints the image of TEXT as Glyphcast makes it,
// "W H" and then its 16 rows from the top, '#' for ink and '.' for background.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glyphcast/glyphcast.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/display_settings.h"

namespace {

constexpr int kUsageError = 2;
constexpr std::size_t kImageRows = 16;
// Glyphcast pads a line by at most this many pixels.
constexpr std::size_t kMaxPadding = 3;

struct Options {
    std::optional<int> depth;
    bool largeFonts = false;
    std::string text;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    std::optional<std::string> text;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--depth" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            int depth = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), depth);
            if (error != std::errc() || end != value.data() + value.size() ||
                !platform::gdi::isDisplayDepth(depth)) {
                std::fprintf(stderr, "glyphcast: --depth must be 1, 4, 8, 16, 24 or 32\n");
                return std::nullopt;
            }
            options.depth = depth;
        } else if (argument == "--large-fonts") {
            options.largeFonts = true;
        } else if (argument.starts_with("--") || text) {
            return std::nullopt;
        } else {
            text = argument;
        }
    }
    if (!text)
        return std::nullopt;
    options.text = *text;
    return options;
}

// Room for the image as the caller's contract asks: 2 x (width + 3) bytes.
std::size_t bufferBytesFor(const std::string& text) {
    SIZE extent{0, 0};
    HDC screen = GetWindowDC(nullptr);
    GetTextExtentPoint32A(screen, text.data(), static_cast<int>(text.size()), &extent);
    ReleaseDC(nullptr, screen);
    return (static_cast<std::size_t>(extent.cx) + kMaxPadding) * kImageRows / 8;
}

void printImage(const std::vector<std::uint8_t>& image, std::size_t width) {
    std::string line(width, '.');
    for (std::size_t fromTop = 0; fromTop < kImageRows; ++fromTop) {
        const std::size_t row = kImageRows - 1 - fromTop;
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t bit = row * width + x;
            line[x] = (image[bit / 8] & (0x80u >> (bit % 8))) != 0 ? '#' : '.';
        }
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: glyphcast [--depth N] [--large-fonts] TEXT\n");
        return kUsageError;
    }
    auto settings = platform::gdi::currentDisplaySettings();
    if (options->depth)
        settings.bitsPerPixel = *options->depth;
    if (options->largeFonts)
        settings.logPixels = platform::gdi::kLargeFontsLogPixels;
    const platform::gdi::ScopedDisplaySettings display(settings);

    std::vector<std::uint8_t> image(bufferBytesFor(options->text), 0);
    std::int32_t size[2] = {0, 0};
    const std::int32_t result = Glyphcast(
        options->text.data(), static_cast<std::int32_t>(options->text.size()), image.data(), size);
    if (result != 1)
        return 1;
    std::printf("%d %d\n", size[0], size[1]);
    printImage(image, static_cast<std::size_t>(size[0]));
    return 0;
}
