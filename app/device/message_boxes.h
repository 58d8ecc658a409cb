// The two kinds of message box of the main program: the system error box (no owner, no caption,
// so that the system's default caption shows) and the application box (the application's title
// as caption).
#pragma once

#include <string>

#include "platform/user/win32_types.h"

namespace device {

inline constexpr const char* kApplicationTitle = "Tavro";

// MessageBoxA with no owner and no caption; style adds an icon to MB_OK.
void showSystemBox(const std::string& text, UINT style = MB_OK);
// The application box; returns the answer (IDOK or IDCANCEL for MB_OKCANCEL).
int showApplicationBox(const std::string& text, UINT style = MB_OK);

// printf-style filling of one "%s" (or two) in a fixed text.
std::string formatText(const char* pattern, const std::string& first);
std::string formatText(const char* pattern, const std::string& first, const std::string& second);

}  // namespace device
