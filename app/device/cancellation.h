// A request to stop one piece of work, and the point at which the work is done and a stop can no
// longer undo it. Whoever asks (a signal, a job runner) gives a reason; the work looks at
// stopRequested() between its steps and registers a StopCallback to be told at once (to cancel a
// conversion that waits for no step of ours). finish() decides between the two exactly once, so
// a stop that comes after the last byte is written is told apart from one that prevented it.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>

namespace device {

class CancellationToken {
public:
    // Any reason other than a signal's number.
    static constexpr int kCancelled = -1;

    CancellationToken() = default;
    CancellationToken(const CancellationToken&) = delete;
    CancellationToken& operator=(const CancellationToken&) = delete;

    // Asks the work to stop (reason not 0); the first reason stays. False when the work had
    // already finished or stopped: then nothing changes.
    bool requestStop(int reason);
    bool stopRequested() const { return state_.load() > kFinished; }
    // The reason of the stop, 0 when none took effect.
    int reason() const;
    // The work is done: true when no stop came before, and from now on none is taken.
    bool finish();
    bool finished() const { return state_.load() == kFinished; }

private:
    friend class StopCallback;
    static constexpr int kRunning = 0;
    static constexpr int kFinished = 1;
    // A stop is kStopped plus its reason: above kFinished for every reason.
    static constexpr int kStopped = 1 << 16;

    std::atomic<int> state_{kRunning};
    std::mutex callbacksMutex_;
    std::list<std::function<void()>*> callbacks_;
};

// Calls a function once when a stop is requested of token (at once when it already was), on
// the thread that requests it, for as long as the object lives. The function must not touch
// the token's callbacks.
class StopCallback {
public:
    StopCallback(CancellationToken& token, std::function<void()> onStop);
    ~StopCallback();
    StopCallback(const StopCallback&) = delete;
    StopCallback& operator=(const StopCallback&) = delete;

private:
    CancellationToken& token_;
    std::function<void()> onStop_;
    std::list<std::function<void()>*>::iterator entry_;
    bool registered_ = false;
};

}  // namespace device
