/*
 * Builds printf-style text into a std::string and shows it in a Win32 message box captioned
 * kMessageCaption.
 */
#include "codec/frame/library_message.h"

#include <cstdarg>
#include <cstdio>

#include "platform/user/message_box.h"

namespace transform {

std::string FormatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    // The measuring vsnprintf uses up its va_list, so it runs on a copy and the writing pass keeps
    // the original; size + 1 lets the terminator land in the string's own null slot.
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

void ShowMessage(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), kMessageCaption, MB_OK);
}

}  // namespace transform
