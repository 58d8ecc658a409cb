// glyphcast [--depth N] [--large-fonts] TEXT: prints the image of TEXT as Glyphcast makes it,
// "W H" and then its 16 rows from the top, '#' for ink and '.' for background.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "glyphcast/glyphcast.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/display_settings.h"

namespace {

constexpr int kUsageError = 2;
constexpr std::size_t kImageRows = 16;
// Glyphcast pads a line by at most this many pixels.
constexpr std::size_t kMaxPadding = 3;

constexpr const char* kUsage = "usage: glyphcast [--depth N] [--large-fonts] TEXT\n";

struct Options {
    std::optional<int> depth;
    bool largeFonts = false;
    std::string text;
};

// The options, or the exit status when the program ends here: 0 after --help, 2 after a usage
// error (one line saying what is wrong, then the usage, on stderr).
std::variant<Options, int> parseOptions(int argc, char** argv) {
    Options options;
    CLI::App app(
        "Prints the image of TEXT as Glyphcast makes it: \"W H\", then its 16 rows from "
        "the top, '#' for ink and '.' for background.",
        "glyphcast");
    app.add_option("--depth", options.depth, "display depth in bits per pixel")->type_name("N");
    app.add_flag("--large-fonts", options.largeFonts, "display with large fonts (120 dpi)");
    app.add_option("TEXT", options.text, "the text")->required();
    const auto usageError = [](const std::string& message) {
        std::fprintf(stderr, "glyphcast: %s\n%s", message.c_str(), kUsage);
        return kUsageError;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", app.help().c_str());
        return 0;
    } catch (const CLI::ParseError& error) {
        return usageError(error.what());
    }
    if (options.depth && !platform::gdi::isDisplayDepth(*options.depth))
        return usageError("--depth must be 1, 4, 8, 16, 24 or 32");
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
    const auto parsed = parseOptions(argc, argv);
    if (const int* exitStatus = std::get_if<int>(&parsed))
        return *exitStatus;
    const Options* options = &std::get<Options>(parsed);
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
