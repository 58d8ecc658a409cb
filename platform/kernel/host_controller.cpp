/*
 * Runs the USB transfers of one port on a worker thread, with a shortcut on the submitting thread.
 * submit either executes a transfer directly or queues it per endpoint. The worker's run loop
 * calls runOnePass, which serves aborts first, then cancellations and detach, then walks each
 * non-empty endpoint queue, calling the executor on the head until it completes, answers NAK or
 * leaves the bus busy. All state is under mutex_. executing_ lets only one thread call the
 * executor or complete IRPs at a time, and heldOff_ and waiting_ tell notifiers whether the worker
 * needs a wake. IRPs are completed only with mutex_ released.
 */
#include "platform/kernel/host_controller.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>
#include <vector>

namespace platform::kernel {
namespace {

// Without an activity report from the device, endpoints that answered NAK are polled this often.
constexpr auto nakRetryInterval = std::chrono::milliseconds(2);

// For bulk or interrupt URBs the bytes moved so far are reported, so a transfer that timed out or
// was cancelled part way still tells how much data went through.
void finish(Transfer& transfer, USBD_STATUS usbStatus, NTSTATUS status) {
    URB* urb = transfer.urb;
    urb->UrbHeader.Status = usbStatus;
    if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER)
        urb->UrbBulkOrInterruptTransfer.TransferBufferLength = static_cast<ULONG>(transfer.done);
    transfer.irp->IoStatus.Status = status;
    transfer.irp->IoStatus.Information = 0;
}

// A transfer cut short by a cancellation or an abort. One that the device has answered in full
// keeps its answer: only the bus time it still had is cut.
void endCancelled(Transfer& transfer) {
    if (!transfer.finished)
        finish(transfer, USBD_STATUS_CANCELED, STATUS_CANCELLED);
}

// atomic_ref is used because IoCancelIrp sets Cancel from another thread without taking mutex_.
bool cancelled(IRP* irp) {
    return std::atomic_ref<BOOLEAN>(irp->Cancel).load() != 0;
}

// The cancel lock orders this with IoCancelIrp: a cancellation that took the routine first has read
// what it needs of the request before the request is completed (and maybe freed).
void complete(Transfer& transfer) {
    KIRQL irql = 0;
    IoAcquireCancelSpinLock(&irql);
    IoSetCancelRoutine(transfer.irp, nullptr);
    IoReleaseCancelSpinLock(irql);
    IoCompleteRequest(transfer.irp, IO_NO_INCREMENT);
}

}  // namespace

// thread_ is declared last in the class, so the worker starts only after every other member,
// mutex_ and the queues included, is constructed.
HostController::HostController(Executor executor)
    : execute_(std::move(executor)), thread_([this] { run(); }) {}

// With both flags set, each pass ends every queued transfer that is not in flight, and run returns
// only once idle, so the join waits for the queues to drain.
HostController::~HostController() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        detached_ = true;
        woken_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

NTSTATUS HostController::submit(IRP* irp, URB* urb, UCHAR endpoint) {
    std::unique_lock lock(mutex_);
    if (detached_) {
        lock.unlock();
        Transfer transfer{irp, urb};
        finish(transfer, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    auto& endpointQueue = queues_[endpoint];
    // Example: a read on endpoint 2 while endpoint 2's queue is empty, nothing executes and no
    // abort or cancellation waits runs here; if endpoint 2 already has a queued transfer, it goes
    // to the back of that queue instead.
    const bool runHere = !executing_ && endpointQueue.empty() && aborts_.empty() &&
                         !cancelPending_ && !cancelled(irp);
    if (!runHere)
        return queue(lock, std::make_unique<Transfer>(Transfer{irp, urb}), endpoint, false);

    // Claiming the device before unlocking makes the worker park in heldOff_ rather than start
    // another transfer meanwhile.
    executing_ = true;
    // The bulkTimeout clock for this transfer starts at submission.
    lastProgress_[endpoint] = Clock::now();
    lock.unlock();
    Transfer transfer{irp, urb};
    const TransferStep step = execute_(transfer);
    const auto now = Clock::now();
    // Only a transfer answered in full with the bus already free completes here. Anything else is
    // queued with first set, so it stays ahead of transfers queued on the endpoint while it ran.
    if (step == TransferStep::complete && transfer.busyUntil <= now) {
        // Completed as if by the controller's thread: the caller sees the same pending request,
        // whose completion has already come.
        IoMarkIrpPending(irp);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        lock.lock();
        lastProgress_[endpoint] = now;
        executing_ = false;
        const bool wake = heldOff_;
        lock.unlock();
        if (wake)
            wake_.notify_one();
        return STATUS_PENDING;
    }
    lock.lock();
    executing_ = false;
    // The controller's thread, held off by this transfer, looks again whatever becomes of it
    // (queue() completes it at once, without waking anyone, when it was cancelled meanwhile).
    if (heldOff_)
        wake_.notify_one();
    // When no bytes moved, lastProgress_ keeps the submission time, so NAKs answered here count
    // toward the timeout.
    if (transfer.done > 0)
        lastProgress_[endpoint] = now;
    // A complete transfer whose bus time is still running is marked finished, so the worker
    // completes it after busyUntil without calling the executor again.
    transfer.finished = step == TransferStep::complete;
    // Whatever was queued on the endpoint meanwhile came after this transfer.
    return queue(lock, std::make_unique<Transfer>(transfer), endpoint, true);
}

NTSTATUS HostController::queue(std::unique_lock<SpinMutex>& lock,
                               std::unique_ptr<Transfer> transfer, UCHAR endpoint, bool first) {
    IRP* irp = transfer->irp;
    IoMarkIrpPending(irp);
    // The cancel routine is set before Cancel is read. A cancellation that took the routine first
    // blocks in cancel() on mutex_, which is held here until the transfer is queued, so it finds
    // and marks the transfer. Getting the routine back means completion is done here.
    IoSetCancelRoutine(irp, cancelRoutine);
    if (cancelled(irp) && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        lock.unlock();
        endCancelled(*transfer);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
    }
    auto& endpointQueue = queues_[endpoint];
    // An endpoint going from empty to busy restarts its timeout clock. A transfer put back first
    // keeps the time that submit set.
    if (endpointQueue.empty() && !first)
        lastProgress_[endpoint] = Clock::now();
    if (first)
        endpointQueue.push_front(std::move(transfer));
    else
        endpointQueue.push_back(std::move(transfer));
    woken_ = true;
    // A worker in the middle of a pass needs no notification: woken_ makes it loop again without
    // sleeping.
    const bool sleeping = waiting_ || heldOff_;
    lock.unlock();
    if (sleeping)
        wake_.notify_one();
    return STATUS_PENDING;
}

NTSTATUS HostController::abort(IRP* irp, UCHAR endpoint) {
    // The worker handles the abort at its next packet boundary and completes irp after the
    // endpoint's transfers.
    IoMarkIrpPending(irp);
    {
        std::lock_guard lock(mutex_);
        aborts_.emplace_back(irp, endpoint);
        woken_ = true;
    }
    wake_.notify_one();
    return STATUS_PENDING;
}

void HostController::detach() {
    {
        std::lock_guard lock(mutex_);
        detached_ = true;
        woken_ = true;
    }
    wake_.notify_one();
}

void HostController::activity() {
    {
        std::lock_guard lock(mutex_);
        // With no queued transfer and no abort nothing is retried, so the worker is not woken.
        if (idle())
            return;  // nothing waits for the device
        woken_ = true;
    }
    wake_.notify_one();
}

void HostController::cancelRoutine(DEVICE_OBJECT* device, IRP* irp) {
    // The cancel spinlock is dropped before cancel() takes mutex_. Without a controller for the
    // device, nothing is done.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    if (HostController* controller = hostControllerOf(device))
        controller->cancel(irp);
}

void HostController::cancel(IRP* irp) {
    {
        std::lock_guard lock(mutex_);
        for (auto& [endpoint, endpointQueue] : queues_)
            for (auto& transfer : endpointQueue)
                if (transfer->irp == irp && cancelled(irp))
                    transfer->cancelRequested = true;
        // Set even when no queued transfer matched. It keeps submit off its shortcut and makes
        // runOnePass stop at the next packet boundary so completeCancelled runs.
        cancelPending_ = true;
        woken_ = true;
    }
    wake_.notify_one();
}

bool HostController::idle() const {
    return aborts_.empty() && std::all_of(queues_.begin(), queues_.end(),
                                          [](const auto& entry) { return entry.second.empty(); });
}

// While a submitting thread holds the device, the worker waits in heldOff_. It exits only when
// stopping and idle. A pass that returns nothing repeats at once; otherwise the worker sleeps
// until the returned time, unless woken_ was set during the pass, so notifications sent while it
// ran are not lost.
void HostController::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (executing_) {
            heldOff_ = true;
            wake_.wait(lock, [this] { return !executing_; });
            heldOff_ = false;
            continue;
        }
        if (stopping_ && idle())
            return;
        const auto lookAgain = runOnePass(lock);
        if (!lookAgain.has_value())
            continue;
        if (!woken_) {
            waiting_ = true;
            if (*lookAgain == Clock::time_point::max())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, *lookAgain);
            waiting_ = false;
        }
        woken_ = false;
    }
}

void HostController::completeUnlocked(std::unique_lock<SpinMutex>& lock,
                                      std::span<std::unique_ptr<Transfer>> transfers) {
    // executing_ stays set while unlocked, so neither submit's shortcut nor another pass runs a
    // transfer before these completions are delivered.
    executing_ = true;
    lock.unlock();
    for (auto& transfer : transfers)
        complete(*transfer);
    lock.lock();
    executing_ = false;
}

void HostController::completeCancelled(std::unique_lock<SpinMutex>& lock) {
    cancelPending_ = false;
    std::vector<std::unique_ptr<Transfer>> ended;
    for (auto& [endpoint, endpointQueue] : queues_) {
        for (auto it = endpointQueue.begin(); it != endpointQueue.end();) {
            // In-flight transfers are skipped, because the executor still uses them. Those
            // cancelled keep a full answer if finished, else get USBD_STATUS_CANCELED. Detached
            // unfinished ones get USBD_STATUS_DEVICE_GONE; finished ones keep their result.
            if (!(*it)->inFlight && ((*it)->cancelRequested || detached_)) {
                ended.push_back(std::move(*it));
                it = endpointQueue.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (ended.empty())
        return;
    for (auto& transfer : ended) {
        if (transfer->cancelRequested)
            endCancelled(*transfer);
        else if (!transfer->finished)
            finish(*transfer, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
    }
    completeUnlocked(lock, ended);
}

std::optional<HostController::Clock::time_point> HostController::runOnePass(
    std::unique_lock<SpinMutex>& lock) {
    bool progressed = false;
    // Each abort empties its endpoint's whole queue. The aborted transfers are completed before
    // the abort IRP itself, and any number of aborts are served in one pass.
    while (!aborts_.empty()) {
        auto [abortIrp, endpoint] = aborts_.front();
        aborts_.pop_front();
        std::vector<std::unique_ptr<Transfer>> aborted;
        if (auto found = queues_.find(endpoint); found != queues_.end()) {
            for (auto& transfer : found->second)
                aborted.push_back(std::move(transfer));
            found->second.clear();
        }
        for (auto& transfer : aborted)
            endCancelled(*transfer);
        completeUnlocked(lock, aborted);
        abortIrp->IoStatus.Status = STATUS_SUCCESS;
        abortIrp->IoStatus.Information = 0;
        lock.unlock();
        IoCompleteRequest(abortIrp, IO_NO_INCREMENT);
        lock.lock();
        progressed = true;
    }
    completeCancelled(lock);

    // max() stands for no timed event: run then sleeps until notified.
    auto lookAgain = Clock::time_point::max();
    // The endpoints are collected first, because completeUnlocked and the executor drop the lock
    // while the map is walked.
    std::vector<UCHAR> endpoints;
    for (const auto& [endpoint, endpointQueue] : queues_)
        if (!endpointQueue.empty())
            endpoints.push_back(endpoint);
    for (const UCHAR endpoint : endpoints) {
        for (;;) {
            // An abort or a cancellation waits for no more than the packet in flight.
            if (!aborts_.empty() || cancelPending_)
                return std::nullopt;
            auto& endpointQueue = queues_[endpoint];
            if (endpointQueue.empty() || detached_)
                break;
            Transfer* head = endpointQueue.front().get();
            if (head->cancelRequested)
                break;
            auto now = Clock::now();
            if (head->busyUntil > now) {
                lookAgain = std::min(lookAgain, head->busyUntil);
                break;
            }
            if (!head->finished) {
                head->inFlight = true;
                executing_ = true;
                const std::size_t before = head->done;
                lock.unlock();
                const TransferStep step = execute_(*head);
                lock.lock();
                executing_ = false;
                head->inFlight = false;
                now = Clock::now();
                if (head->done != before)
                    lastProgress_[endpoint] = now;
                if (step == TransferStep::retryLater) {
                    // Endpoint 0 never times out. Example: a bulk endpoint last moving data at t=0
                    // and still answering NAK at t=2.1 s exceeds bulkTimeout and fails with
                    // USBD_STATUS_TIMEOUT. At t=1 s it is retried at once if some bytes moved,
                    // else 2 ms later or on activity().
                    if (now - lastProgress_[endpoint] < bulkTimeout || endpoint == 0) {
                        if (head->done != before)
                            progressed = true;
                        else
                            lookAgain = std::min(lookAgain, now + nakRetryInterval);
                        break;
                    }
                    finish(*head, USBD_STATUS_TIMEOUT, STATUS_IO_TIMEOUT);
                } else {
                    lastProgress_[endpoint] = now;
                }
                head->finished = true;
                // The answer is in but the bus is still busy: the transfer stays at the head,
                // marked finished, and a later pass completes it.
                if (head->busyUntil > now) {
                    lookAgain = std::min(lookAgain, head->busyUntil);
                    break;
                }
            }
            // A one-element array gives completeUnlocked the span it takes.
            std::unique_ptr<Transfer> finished[] = {std::move(endpointQueue.front())};
            endpointQueue.pop_front();
            completeUnlocked(lock, finished);
            progressed = true;
        }
    }
    // Any progress asks for an immediate new pass, since completions may have unblocked other
    // queues.
    if (progressed)
        return std::nullopt;
    return lookAgain;
}

}  // namespace platform::kernel
