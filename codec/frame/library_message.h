// The library's message boxes: modal, a single OK button, on the calling thread.
#pragma once

#include <string>

namespace transform {

inline constexpr const char* kMessageCaption = "Transform";

// Fills a printf-style message text.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows the text and returns once the user has closed the box.
void ShowMessage(const std::string& text);

}  // namespace transform
