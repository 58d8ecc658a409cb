// Events, spin locks and the IRQL of the calling thread.
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kernel/spin_mutex.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wdm.h"

namespace {

// After 2000 relax spins in total, each further wait round yields the thread.
constexpr int spinsBeforeYield = 2000;

// Per thread: KeAcquireSpinLock raises it to DISPATCH_LEVEL, and KeReleaseSpinLock sets it to the
// value passed in.
thread_local KIRQL currentIrql = PASSIVE_LEVEL;
thread_local int heldSpinLocks = 0;

// A nonzero token per thread marks the owner of a spin lock.
KSPIN_LOCK threadToken() {
    static std::atomic<KSPIN_LOCK> next{1};
    // The counter starts at 1, so no token is 0, the value that marks a free lock.
    thread_local const KSPIN_LOCK token = next.fetch_add(1);
    return token;
}

std::atomic_ref<std::int32_t> signalOf(KEVENT* event) {
    // Atomic view of SignalState, whose wait and notify_all back KeWaitForSingleObject and
    // KeSetEvent.
    return std::atomic_ref<std::int32_t>(event->SignalState);
}

}  // namespace

namespace platform::kernel {
int spinLocksHeldByThisThread() {
    return heldSpinLocks;
}
}  // namespace platform::kernel

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
    event->Type = type;
    // Any nonzero state is stored as 1.
    event->SignalState = state != 0 ? 1 : 0;
}

LONG KeSetEvent(KEVENT* event, LONG, BOOLEAN) {
    auto signal = signalOf(event);
    // Returns the previous state. Setting an event that is already set changes nothing but still
    // wakes waiters.
    const auto previous = signal.exchange(1);
    signal.notify_all();
    return previous;
}

void KeQuerySystemTime(LONGLONG* currentTime) {
    // Seconds from 1601-01-01 to 1970-01-01.
    constexpr LONGLONG epochDifference = 11644473600LL;
    const auto sinceUnixEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    *currentTime = epochDifference * 10'000'000 + sinceUnixEpoch.count() / 100;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               const LONGLONG* timeout) {
    auto* event = static_cast<KEVENT*>(object);
    auto signal = signalOf(event);
    const bool zeroTimeout = timeout != nullptr && *timeout == 0;
    // At DISPATCH_LEVEL only a zero-timeout poll is allowed.
    if (currentIrql >= DISPATCH_LEVEL && !zeroTimeout) {
        platform::kernel::reportViolation("KeWaitForSingleObject at DISPATCH_LEVEL");
        return STATUS_INVALID_DEVICE_STATE;
    }
    const auto consume = [&]() {
        // A notification event stays signalled for every waiter. A synchronization event is reset
        // from 1 to 0, so only one waiter takes it.
        if (event->Type == NotificationEvent)
            return signal.load() != 0;
        std::int32_t expected = 1;
        return signal.compare_exchange_strong(expected, 0);
    };
    if (timeout == nullptr) {
        while (!consume())
            signal.wait(0);
        return STATUS_SUCCESS;
    }
    // A negative timeout counts 100 ns units from now; a positive one is a moment of system time
    // (100 ns units since 1601), which follows changes of the wall clock.
    const auto steadyDeadline = std::chrono::steady_clock::now() +
                                std::chrono::nanoseconds(100 * (*timeout < 0 ? -*timeout : 0));
    // A timeout of -10000000 is one second from now, measured on the steady clock. A zero timeout
    // expires after the first failed check.
    const auto expired = [&] {
        if (*timeout <= 0)
            return std::chrono::steady_clock::now() >= steadyDeadline;
        LONGLONG now = 0;
        KeQuerySystemTime(&now);
        return now >= *timeout;
    };
    while (!consume()) {
        if (expired())
            return STATUS_TIMEOUT;
        // Timed waits poll every 200 µs rather than blocking.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return STATUS_SUCCESS;
}

void KeInitializeSpinLock(KSPIN_LOCK* lock) {
    *lock = 0;
}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    const auto token = threadToken();
    // A second acquire by the holder is reported, leaving the IRQL and the held count unchanged.
    if (word.load(std::memory_order_relaxed) == token) {
        platform::kernel::reportViolation("spin lock acquired twice by the same thread");
        *oldIrql = currentIrql;
        return;
    }
    // Test and test-and-set: wait on a plain read so the lock's cache line is not bounced.
    int spins = 0;
    for (;;) {
        KSPIN_LOCK expected = 0;
        // compare_exchange_weak may fail spuriously; the outer loop simply retries.
        if (word.compare_exchange_weak(expected, token, std::memory_order_acquire))
            break;
        while (word.load(std::memory_order_relaxed) != 0) {
            if (spins++ < spinsBeforeYield)
                platform::kernel::cpuRelax();
            else
                std::this_thread::yield();
        }
    }
    *oldIrql = currentIrql;
    // The caller's IRQL is saved before the raise so the release can restore it.
    currentIrql = DISPATCH_LEVEL;
    ++heldSpinLocks;
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL newIrql) {
    std::atomic_ref<KSPIN_LOCK> word(*lock);
    // Only the owning thread may release; otherwise nothing changes.
    if (word.load(std::memory_order_relaxed) != threadToken()) {
        platform::kernel::reportViolation("spin lock released by a thread that does not hold it");
        return;
    }
    word.store(0, std::memory_order_release);
    currentIrql = newIrql;
    --heldSpinLocks;
}
