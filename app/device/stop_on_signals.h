// SIGINT, SIGTERM and SIGHUP as a stop request: while the object lives, the first of them that
// arrives (in whatever thread) asks its token to stop, with the signal's number as the reason,
// and the process goes on to end its work the way a cancellation ends it. The request is made on
// a watcher thread of its own, so the token's callbacks never run inside a signal handler. The
// previous handlers come back when the object goes, unless the token's work finished: then the
// signals are ignored from then on, so that one coming late cannot end the process as stopped
// after all was done. One object at a time in a process.
#pragma once

#include <thread>

#include "app/device/cancellation.h"

namespace device {

class StopOnSignals {
public:
    explicit StopOnSignals(CancellationToken& token);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // The first signal that arrived, 0 while none has.
    static int received();

private:
    void watch();

    CancellationToken& token_;
    std::thread watcher_;
};

}  // namespace device
