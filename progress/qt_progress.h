// The progress component of the main program: a small window with the conversion's title and a
// progress bar, shown on the GUI thread while the conversion runs on a job's worker thread. Its
// display also exists as a platform window of the calling thread, so it is that thread's active
// window: Esc pressed in the Qt window reaches the calling thread's queue as WM_CHAR 27, and a
// caption set on the platform window ("Exit Succeed") shows in the Qt window's title.
// The host registers it in-process as "progress.dll"; a QApplication must exist.
#pragma once

#include <span>

#include "platform/user/modules.h"

class QWidget;

namespace progress::qt {

std::span<const platform::user::ModuleExport> Exports();

// The window shown now, or none (tests and screenshots).
QWidget* currentWindow();

}  // namespace progress::qt
