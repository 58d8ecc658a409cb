/*
 * Keeps one atomic state that moves from running either to finished or to kStopped plus a reason.
 * Each move is a single compare-exchange, so only the first one takes effect. StopCallback adds
 * and removes its entry under the mutex that requestStop holds while it calls every entry.
 */
#include "app/device/cancellation.h"

#include <utility>

namespace device {

bool CancellationToken::requestStop(int reason) {
    int expected = kRunning;
    if (reason == 0 || !state_.compare_exchange_strong(expected, kStopped + reason))
        return false;
    std::lock_guard lock(callbacksMutex_);
    for (std::function<void()>* callback : callbacks_)
        (*callback)();
    return true;
}

int CancellationToken::reason() const {
    const int state = state_.load();
    // Example: a stop with reason 2 stores 65538, and this returns 2. Running (0) and finished (1)
    // both give 0.
    return state > kFinished ? state - kStopped : 0;
}

bool CancellationToken::finish() {
    int expected = kRunning;
    return state_.compare_exchange_strong(expected, kFinished) || expected == kFinished;
}

StopCallback::StopCallback(CancellationToken& token, std::function<void()> onStop)
    : token_(token), onStop_(std::move(onStop)) {
    std::lock_guard lock(token_.callbacksMutex_);
    // A stop that came before is told now; one that comes later finds the entry.
    if (token_.stopRequested()) {
        onStop_();
        return;
    }
    entry_ = token_.callbacks_.insert(token_.callbacks_.end(), &onStop_);
    registered_ = true;
}

StopCallback::~StopCallback() {
    std::lock_guard lock(token_.callbacksMutex_);
    if (registered_)
        token_.callbacks_.erase(entry_);
}

}  // namespace device
