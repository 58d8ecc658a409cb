// The end of the program with job threads that a removal left running: they are joined while the
// GUI thread keeps answering the message boxes they may still ask for, so no thread outlives the
// window and none waits for a box that can no longer appear.
#pragma once

namespace ui {

void finishJobsLeftBehind();

}  // namespace ui
