// The message pump that a conversion runs between its work units.
#pragma once

namespace transform {

// Takes every message of the calling thread's queue without waiting. A quit message ends the
// pumping and is posted again with the exit code -1; other messages are translated and
// dispatched.
void PumpPendingMessages();

}  // namespace transform
