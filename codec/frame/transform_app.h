// The library's application object: the framework's message pre-translation and idle processing
// that PumpPendingMessages runs.
#pragma once

#include "platform/user/win_app.h"

namespace transform {

class TransformApp : public CWinApp {};

// The one application object of the library.
TransformApp& TheApp();

// Takes every message of the calling thread's queue without waiting. A quit message ends the
// pumping and is posted again with the exit code -1; other messages are offered to the
// application object, then translated and dispatched. An empty queue runs the idle processing
// with the counts 0 and 1.
void PumpPendingMessages();

}  // namespace transform
