// The contract of a "progress.dll" component: three functions looked up by name, each taking one
// argument and returning nothing the caller reads. ShowProgress puts up a display on the calling
// thread (so that an Esc pressed in it reaches that thread's queue); CloseProgress removes it.
#pragma once

#include <cstdint>

namespace progress {

inline constexpr const char* kModuleName = "progress.dll";
inline constexpr const char* kShowProgress = "ShowProgress";
inline constexpr const char* kShowProgressSetPos = "ShowProgressSetPos";
inline constexpr const char* kCloseProgress = "CloseProgress";
// The closing text of a job that the user cancelled.
inline constexpr const char* kCancelledClosingText = "Exit ...";

using ShowProgressFn = void (*)(const char* title);
using ShowProgressSetPosFn = void (*)(std::int32_t position);  // a percentage, 0 to about 100
using CloseProgressFn = void (*)(const char* closingText);

}  // namespace progress
