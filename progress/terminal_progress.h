// A progress component for command-line hosts: a bar on stderr when stderr is a terminal, silent
// otherwise. Its display is a window created on the calling thread, so it is that thread's
// active window; when stdin is a terminal, an Esc key press is posted to it as WM_KEYDOWN
// VK_ESCAPE. A host registers it in-process as "progress.dll".
#pragma once

#include <span>
#include <string>

#include "platform/user/modules.h"

namespace progress::terminal {

// ShowProgress, ShowProgressSetPos and CloseProgress of this component.
std::span<const platform::user::ModuleExport> Exports();

// Clears the bar's line on stderr when a bar is drawn there, so that a message printed next
// starts on a clean line; the bar is drawn again at its next position.
void ClearLine();

// True when the last display was closed with the text of a cancelled job: the user pressed Esc.
bool LastDisplayCancelled();

// The bar line for a title and a position (percent, clamped to 0..100), without line control.
std::string BarLine(const std::string& title, int position);

}  // namespace progress::terminal
