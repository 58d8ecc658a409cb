#include "platform/kernel/host_controller.h"

#include <chrono>
#include <utility>
#include <vector>

namespace platform::kernel {
namespace {

// Without an activity report from the device, endpoints that answered NAK are polled this often.
constexpr auto nakRetryInterval = std::chrono::milliseconds(2);

void finish(Transfer& transfer, USBD_STATUS usbStatus, NTSTATUS status) {
    URB* urb = transfer.urb;
    urb->UrbHeader.Status = usbStatus;
    if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER)
        urb->UrbBulkOrInterruptTransfer.TransferBufferLength = static_cast<ULONG>(transfer.done);
    transfer.irp->IoStatus.Status = status;
    transfer.irp->IoStatus.Information = 0;
}

void complete(std::unique_ptr<Transfer> transfer) {
    IoSetCancelRoutine(transfer->irp, nullptr);
    IoCompleteRequest(transfer->irp, IO_NO_INCREMENT);
}

}  // namespace

HostController::HostController(Executor executor)
    : execute_(std::move(executor)), thread_([this] { run(); }) {}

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
    auto transfer = std::make_unique<Transfer>(Transfer{irp, urb});
    std::unique_lock lock(mutex_);
    if (detached_) {
        lock.unlock();
        finish(*transfer, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, cancelRoutine);
    if (irp->Cancel != 0 && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        lock.unlock();
        finish(*transfer, USBD_STATUS_CANCELED, STATUS_CANCELLED);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
    }
    auto& queue = queues_[endpoint];
    if (queue.empty())
        lastProgress_[endpoint] = std::chrono::steady_clock::now();
    queue.push_back(std::move(transfer));
    woken_ = true;
    const bool sleeping = waiting_;
    lock.unlock();
    if (sleeping)
        wake_.notify_one();
    return STATUS_PENDING;
}

NTSTATUS HostController::abort(IRP* irp, UCHAR endpoint) {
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
        woken_ = true;
    }
    wake_.notify_one();
}

void HostController::cancelRoutine(DEVICE_OBJECT* device, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    if (HostController* controller = hostControllerOf(device))
        controller->cancel(irp);
}

void HostController::cancel(IRP* irp) {
    {
        std::lock_guard lock(mutex_);
        for (auto& [endpoint, queue] : queues_)
            for (auto& transfer : queue)
                if (transfer->irp == irp && irp->Cancel != 0)
                    transfer->cancelRequested = true;
        cancelPending_ = true;
        woken_ = true;
    }
    wake_.notify_one();
}

void HostController::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool idle =
            aborts_.empty() && std::all_of(queues_.begin(), queues_.end(),
                                           [](const auto& entry) { return entry.second.empty(); });
        if (stopping_ && idle)
            return;
        if (!runOnePass(lock)) {
            if (!woken_) {
                waiting_ = true;
                wake_.wait_for(lock, nakRetryInterval);
                waiting_ = false;
            }
            woken_ = false;
        }
    }
}

void HostController::completeCancelled(std::unique_lock<SpinMutex>& lock) {
    cancelPending_ = false;
    std::vector<std::unique_ptr<Transfer>> ended;
    for (auto& [endpoint, queue] : queues_) {
        for (auto it = queue.begin(); it != queue.end();) {
            if (!(*it)->inFlight && ((*it)->cancelRequested || detached_)) {
                ended.push_back(std::move(*it));
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    lock.unlock();
    for (auto& transfer : ended) {
        if (transfer->cancelRequested)
            finish(*transfer, USBD_STATUS_CANCELED, STATUS_CANCELLED);
        else
            finish(*transfer, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
        complete(std::move(transfer));
    }
    lock.lock();
}

bool HostController::runOnePass(std::unique_lock<SpinMutex>& lock) {
    bool progressed = false;
    while (!aborts_.empty()) {
        auto [abortIrp, endpoint] = aborts_.front();
        aborts_.pop_front();
        std::deque<std::unique_ptr<Transfer>> aborted;
        if (auto found = queues_.find(endpoint); found != queues_.end())
            aborted.swap(found->second);
        lock.unlock();
        for (auto& transfer : aborted) {
            finish(*transfer, USBD_STATUS_CANCELED, STATUS_CANCELLED);
            complete(std::move(transfer));
        }
        abortIrp->IoStatus.Status = STATUS_SUCCESS;
        abortIrp->IoStatus.Information = 0;
        IoCompleteRequest(abortIrp, IO_NO_INCREMENT);
        lock.lock();
        progressed = true;
    }
    completeCancelled(lock);

    std::vector<UCHAR> endpoints;
    for (const auto& [endpoint, queue] : queues_)
        if (!queue.empty())
            endpoints.push_back(endpoint);
    for (const UCHAR endpoint : endpoints) {
        for (;;) {
            // An abort or a cancellation waits for no more than the packet in flight.
            if (!aborts_.empty() || cancelPending_)
                return true;
            auto& queue = queues_[endpoint];
            if (queue.empty() || detached_)
                break;
            Transfer* head = queue.front().get();
            if (head->cancelRequested)
                break;
            head->inFlight = true;
            const std::size_t before = head->done;
            lock.unlock();
            const TransferStep step = execute_(*head);
            lock.lock();
            head->inFlight = false;
            const auto now = std::chrono::steady_clock::now();
            if (head->done != before)
                lastProgress_[endpoint] = now;
            if (step == TransferStep::retryLater) {
                if (now - lastProgress_[endpoint] < bulkTimeout || endpoint == 0) {
                    progressed = progressed || head->done != before;
                    break;
                }
                finish(*head, USBD_STATUS_TIMEOUT, STATUS_IO_TIMEOUT);
            } else {
                lastProgress_[endpoint] = now;
            }
            auto finished = std::move(queues_[endpoint].front());
            queues_[endpoint].pop_front();
            lock.unlock();
            complete(std::move(finished));
            lock.lock();
            progressed = true;
        }
    }
    return progressed;
}

}  // namespace platform::kernel
