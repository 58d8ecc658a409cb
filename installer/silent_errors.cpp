/*
 * Asks the system to allocate and format an error's text, then frees the text with LocalFree
 * unread. When formatting fails, nothing is allocated and nothing is freed.
 */
#include "installer/silent_errors.h"

#include "platform/user/error_text.h"

namespace drovane {

void discardErrorText(DWORD error) {
    char* text = nullptr;
    if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<LPSTR>(&text), 0, nullptr) != 0)
        LocalFree(text);
}

}  // namespace drovane
