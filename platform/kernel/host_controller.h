// The host controller of one root port: a thread that carries out the URBs queued for the
// attached device and completes their IRPs asynchronously. Transfers are queued per endpoint
// and run in order on each; an endpoint that answers NAK is retried when the device reports
// activity. Queued IRPs are cancellable; aborting an endpoint completes all its transfers. An
// abort or a cancellation is taken between one packet and the next, and an endpoint that has
// answered nothing but NAK for bulkTimeout fails its transfers, as with a stalled device.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/kernel/spin_mutex.h"
#include "platform/kernel/usb.h"

namespace platform::kernel {

struct Transfer {
    IRP* irp;
    URB* urb;
    std::size_t done = 0;  // bytes moved so far (a NAK may end a transfer part way)
    bool inFlight = false;
    bool cancelRequested = false;
};

enum class TransferStep { complete, retryLater };

inline constexpr std::chrono::milliseconds bulkTimeout{2000};

class HostController {
public:
    // execute runs on the controller's thread and fills the URB's and the IRP's status when it
    // returns complete.
    using Executor = std::function<TransferStep(Transfer&)>;

    explicit HostController(Executor executor);
    ~HostController();
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // Queues the request on an endpoint's queue (0 for the default pipe) and returns
    // STATUS_PENDING, or completes it at once when it was cancelled or the device is gone.
    NTSTATUS submit(IRP* irp, URB* urb, UCHAR endpoint);
    // Completes every transfer queued on the endpoint with USBD_STATUS_CANCELED, then irp.
    NTSTATUS abort(IRP* irp, UCHAR endpoint);
    // The device is gone: queued and later transfers fail.
    void detach();
    // Wakes the thread to retry endpoints that answered NAK.
    void activity();

private:
    static void cancelRoutine(DEVICE_OBJECT* device, IRP* irp);
    void cancel(IRP* irp);
    void run();
    bool runOnePass(std::unique_lock<SpinMutex>& lock);
    void completeCancelled(std::unique_lock<SpinMutex>& lock);

    Executor execute_;
    SpinMutex mutex_;
    std::condition_variable_any wake_;
    std::map<UCHAR, std::deque<std::unique_ptr<Transfer>>> queues_;
    std::deque<std::pair<IRP*, UCHAR>> aborts_;
    // When each endpoint last moved data or got a transfer into an empty queue.
    std::map<UCHAR, std::chrono::steady_clock::time_point> lastProgress_;
    bool cancelPending_ = false;
    bool woken_ = false;
    bool waiting_ = false;  // the thread sleeps and needs a notification
    bool detached_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The host controller of the port that a bus device object belongs to.
HostController* hostControllerOf(DEVICE_OBJECT* physicalDevice);

}  // namespace platform::kernel
