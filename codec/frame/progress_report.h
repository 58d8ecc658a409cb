// The library-wide progress counters of the running job, ReportProgress that the codec loops call
// after each work unit, and the Esc poll it shares with the resampler.
#pragma once

#include <cstdint>

#include "codec/progress_contract.h"

namespace transform {

struct ProgressCounters {
    std::int64_t done = 0;
    double total = 0;
    std::int32_t positionSteps = 0;
};

// The counters of the running job (one job at a time per process).
ProgressCounters& Progress();

// Clears the counters at the start of a job.
void ResetProgress();

// Sends a position when another percent of total has been passed, then polls one message.
// Returns 1 to go on, 0 when the user pressed Esc.
int ReportProgress(std::int64_t done, double total, progress::ShowProgressSetPosFn setPosition);

// Takes at most one message from the calling thread's queue and translates and dispatches it.
// When it was the character Esc, sets the caption of the thread's active window (if it has one)
// to "Exit Succeed" and returns true.
bool PollForEscape();

}  // namespace transform
