// The host controller of one root port: a thread that carries out the URBs queued for the
// attached device and completes their IRPs asynchronously. Transfers are queued per endpoint
// and run in order on each; an endpoint that answers NAK is retried when the device reports
// activity. Queued IRPs are cancellable; aborting an endpoint completes all its transfers. An
// abort or a cancellation is taken between one packet and the next, and an endpoint that has
// answered nothing but NAK for bulkTimeout fails its transfers, as with a stalled device.
//
// A transfer submitted while the controller has nothing queued on its endpoint and nothing
// running is tried at once on the submitting thread, as the thread would only wait for the
// controller's: when the device answers it in full and the bus takes no time, it completes
// there (and submit returns its status); otherwise it goes on on the controller's thread.
// One transfer runs on the device at a time, whichever thread runs it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "platform/kernel/spin_mutex.h"
#include "platform/kernel/usb.h"

namespace platform::kernel {

struct Transfer {
    IRP* irp;
    URB* urb;
    std::size_t done = 0;  // bytes moved so far (a NAK may end a transfer part way)
    // The bus carries the packets moved last until then: the transfer goes on, or completes,
    // no earlier.
    std::chrono::steady_clock::time_point busyUntil{};
    bool inFlight = false;
    bool finished = false;  // the device has answered in full; the bus may still be busy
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

    // Runs the request at once or queues it on an endpoint's queue (0 for the default pipe) and
    // returns STATUS_PENDING; completes it at once when it was cancelled or the device is gone.
    NTSTATUS submit(IRP* irp, URB* urb, UCHAR endpoint);
    // Completes every transfer queued on the endpoint with USBD_STATUS_CANCELED, then irp.
    NTSTATUS abort(IRP* irp, UCHAR endpoint);
    // The device is gone: queued and later transfers fail.
    void detach();
    // Wakes the thread to retry endpoints that answered NAK.
    void activity();

private:
    using Clock = std::chrono::steady_clock;

    static void cancelRoutine(DEVICE_OBJECT* device, IRP* irp);
    void cancel(IRP* irp);
    NTSTATUS queue(std::unique_lock<SpinMutex>& lock, std::unique_ptr<Transfer> transfer,
                   UCHAR endpoint, bool first);
    // Completes transfers outside the lock; meanwhile no other transfer starts, so completions
    // keep the order in which the transfers ran.
    void completeUnlocked(std::unique_lock<SpinMutex>& lock,
                          std::span<std::unique_ptr<Transfer>> transfers);
    void run();
    // Nothing when it made progress (another pass is due at once), else when to look again.
    std::optional<Clock::time_point> runOnePass(std::unique_lock<SpinMutex>& lock);
    void completeCancelled(std::unique_lock<SpinMutex>& lock);
    bool idle() const;

    Executor execute_;
    SpinMutex mutex_;
    std::condition_variable_any wake_;
    std::map<UCHAR, std::deque<std::unique_ptr<Transfer>>> queues_;
    std::deque<std::pair<IRP*, UCHAR>> aborts_;
    // When each endpoint last moved data or got a transfer into an empty queue.
    std::map<UCHAR, std::chrono::steady_clock::time_point> lastProgress_;
    bool cancelPending_ = false;
    bool woken_ = false;
    bool waiting_ = false;    // the thread sleeps and needs a notification
    bool executing_ = false;  // a thread runs a transfer on the device or completes transfers
    bool heldOff_ = false;    // the thread waits for a submitting thread to give the device back
    bool detached_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The host controller of the port that a bus device object belongs to.
HostController* hostControllerOf(DEVICE_OBJECT* physicalDevice);

}  // namespace platform::kernel
