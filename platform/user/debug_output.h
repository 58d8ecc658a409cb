// Debug output: remarks of a program that are no message to the user. OutputDebugStringA hands
// its text to a sink that the host installs (a command-line tool prints it in its own form); by
// default the text goes to stderr as it is.
#pragma once

#include <functional>
#include <string_view>

#include "platform/user/win32_types.h"

extern "C" void OutputDebugStringA(LPCSTR text);

namespace platform::user {

using DebugOutputSink = std::function<void(std::string_view text)>;

// Installs a sink for the whole process and returns the previous one; an empty one restores the
// default.
DebugOutputSink setDebugOutputSink(DebugOutputSink sink);

}  // namespace platform::user
