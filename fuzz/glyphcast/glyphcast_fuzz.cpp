// Glyphcast on any text and length, at every display depth and at normal, large and odd font
// sizes. Input: a settings byte, a 16-bit length, then the text. Lengths may disagree with the
// text: shorter, negative, or longer, reaching into the NULs after it. The image buffer has the
// room the contract promises (measured width plus 3, times 2 bytes); a success reports (W, 16)
// with W within that room and sets no bit beyond 2 x W bytes.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "glyphcast/glyphcast.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/display_settings.h"
#include "platform/user/message_box.h"

namespace {

using platform::gdi::DisplaySettings;

constexpr std::array kDepths{1, 4, 8, 16, 24, 32, 8, 32};
constexpr std::array kLogPixels{96, 120, 72, 144};
constexpr std::size_t kLongestText = 256;
// How far a length may reach past the text (into zeros, as into the rest of a caller's buffer).
constexpr std::int32_t kLongestOverreach = 64;
constexpr std::size_t kHeaderBytes = 3;

// The text's width as a caller measures it before sizing the image buffer; 0 when unmeasurable.
std::size_t measuredWidth(const char* text, std::int32_t length) {
    const HDC screen = GetWindowDC(nullptr);
    SIZE size{0, 0};
    const bool measured = GetTextExtentPoint32A(screen, text, length, &size) != FALSE;
    ReleaseDC(nullptr, screen);
    return measured ? static_cast<std::size_t>(std::max<LONG>(size.cx, 0)) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::user::setMessageBoxPresenter([](const platform::user::MessageBoxRequest& request) {
        return platform::user::defaultAnswer(request.type);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes)
        return 0;
    const std::uint8_t settings = data[0];
    const platform::gdi::ScopedDisplaySettings display(DisplaySettings{
        .bitsPerPixel = kDepths[settings & 7], .logPixels = kLogPixels[(settings >> 3) & 3]});
    const bool nullText = (settings & 0x80) != 0;
    const auto rawLength = static_cast<std::int16_t>(data[1] | data[2] << 8);
    const std::size_t textBytes = std::min(size - kHeaderBytes, kLongestText);

    std::int32_t length = rawLength;
    if (rawLength == INT16_MIN)
        length = INT32_MIN;
    else if (rawLength > 0)
        length = rawLength % (static_cast<std::int32_t>(textBytes) + kLongestOverreach + 1);
    std::vector<char> text(data + kHeaderBytes, data + kHeaderBytes + textBytes);
    text.resize(std::max<std::size_t>(text.size(), static_cast<std::size_t>(std::max(length, 0))),
                '\0');
    const char* textPointer = nullText ? nullptr : text.data();

    const std::size_t room = 2 * (measuredWidth(textPointer, length) + 3);
    std::vector<std::uint8_t> bits(room, 0);
    std::int32_t imageSize[2] = {-1, -1};
    if (Glyphcast(textPointer, length, bits.data(), imageSize) != 1)
        return 0;
    const std::int32_t width = imageSize[0];
    if (imageSize[1] != 16 || width < 0 || 2 * static_cast<std::size_t>(width) > room)
        std::abort();
    if (std::any_of(bits.begin() + 2 * width, bits.end(), [](std::uint8_t b) { return b != 0; }))
        std::abort();
    return 0;
}
