/*
 * Shows message boxes through MessageBoxA and fills "%s" patterns from strings. The result is
 * sized with a first snprintf call before it is written.
 */
#include "app/device/message_boxes.h"

#include <cstdio>
#include <vector>

#include "platform/user/message_box.h"

namespace device {

void showSystemBox(const std::string& text, UINT style) {
    MessageBoxA(nullptr, text.c_str(), nullptr, style);
}

int showApplicationBox(const std::string& text, UINT style) {
    return MessageBoxA(nullptr, text.c_str(), kApplicationTitle, style);
}

namespace {

template <typename... Args>
std::string formatWith(const char* pattern, const Args&... arguments) {
    // The null buffer only counts characters. A negative count (an encoding error) or a count of
    // zero returns the pattern unchanged.
    const int length = std::snprintf(nullptr, 0, pattern, arguments.c_str()...);
    if (length <= 0)
        return pattern;
    // The extra byte holds snprintf's terminating null, which the returned string leaves out.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), pattern, arguments.c_str()...);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::string formatText(const char* pattern, const std::string& first) {
    return formatWith(pattern, first);
}

std::string formatText(const char* pattern, const std::string& first, const std::string& second) {
    return formatWith(pattern, first, second);
}

}  // namespace device
