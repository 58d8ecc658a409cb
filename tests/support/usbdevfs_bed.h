// A USB device node that the real libusb code opens through the usbdevfs interface, answered by
// a usb::UsbDevice (an emulated player): umockdev provides the node and the device's sysfs
// attributes and passes every usbdevfs request of any process of the bed to this handler.
//
// A process is in the bed when it runs under umockdev-wrapper (tests/support/in-usbdevfs-bed.sh
// does that for a test); the programs it starts inherit the bed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "usb/device.h"

namespace tavro_test {

// Runs the program again under tests/support/in-usbdevfs-bed.sh unless it runs in a bed already;
// returns only in the bed.
void enterUsbdevfsBed(int argc, char** argv);

}  // namespace tavro_test

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace tavro_test {

class UsbdevfsBed {
public:
    // What the wire does to the next request on an endpoint (0: the default control pipe).
    enum class Fault {
        transactionError,  // the request ends with EPROTO without reaching the device
        stall,             // the device halts the endpoint: EPIPE until the host clears the halt
        garbage,           // the device answers, but the bytes read in arrive garbled
        silence,           // no answer at all: the request waits until it is taken back
    };

    UsbdevfsBed();
    ~UsbdevfsBed();
    UsbdevfsBed(const UsbdevfsBed&) = delete;
    UsbdevfsBed& operator=(const UsbdevfsBed&) = delete;

    // Plugs device in at bus 1, port 2 (with a hot-plug event), at a new address as the kernel
    // gives one, with a kernel driver bound to its data interface until a program takes the
    // interface over.
    void plug(std::shared_ptr<usb::UsbDevice> device, std::uint16_t vid, std::uint16_t pid);
    // Pulls it out: the node and its sysfs entry go, with a hot-plug event. A descriptor opened
    // on it stays dead, also after the device is plugged in again.
    void unplug();
    // The device's node as this process sees it (it lives in the bed's own folder).
    std::filesystem::path deviceNode() const;
    // The bed's folder (its sys/ and dev/).
    std::filesystem::path root() const;

    // From now on every request fails with ENODEV, as after the device was pulled; the
    // transfers in flight end with the same error.
    void vanish();
    // Waits until the device has answered detached or vanish() was called.
    void waitUntilVanished();
    // From now on every transfer ends with this error (EPROTO, EIO: a transaction error on the
    // wire) without reaching the device; 0 lets them through again.
    void failTransfers(int error) { failWith_.store(error); }
    // The next request on the endpoint meets the fault; the ones after it find the device as
    // before (a stalled endpoint once its halt is cleared).
    void injectOnce(Fault fault, std::uint8_t endpoint);
    // Whether an injected fault still waits for its request.
    bool faultPending() const;

    // Whether the kernel driver of the data interface is bound now, and how often a program took
    // it over.
    bool kernelDriverBound() const { return kernelDriverBound_.load(); }
    // Waits until the kernel driver is bound, or not.
    void waitForKernelDriver(bool bound);
    int kernelDriverTakeovers() const { return takeovers_.load(); }
    // How many URBs the device has answered.
    std::uint64_t urbsAnswered() const { return answered_.load(); }
    // How often a program was refused the data interface because another one holds it.
    int claimsRefused() const { return claimsRefused_.load(); }
    // How often a program reset the device, and cleared a halt.
    int portResets() const { return portResets_.load(); }
    int haltsCleared() const { return haltsCleared_.load(); }

private:
    struct Urb;
    // One open descriptor of a node: its finished URBs, to be reaped by it alone.
    struct Client {
        std::deque<std::unique_ptr<Urb>> done;
    };
    static int handleIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                           UsbdevfsBed* bed);
    static void clientVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                               UsbdevfsBed* bed);
    bool handle(UMockdevIoctlClient* client);
    // Whether the descriptor was opened on the device plugged in now, and that device is there.
    bool alive(UMockdevIoctlClient* client);
    // Takes the data interface for a descriptor: 0, or EBUSY while another program holds it.
    int claim(UMockdevIoctlClient* client);
    int disconnectAndClaim(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    int usbfsIoctl(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    std::optional<Fault> takeFault(std::uint8_t endpoint);
    void haltOnDevice(std::uint8_t endpoint);
    void setKernelDriverBound(bool bound);
    // Runs the waiting bulk URBs against the device, in order per endpoint.
    void serve();
    void finish(std::unique_ptr<Urb> urb, int status);
    void noteGone();
    std::string nodePath() const;

    UMockdevTestbed* testbed_;
    UMockdevIoctlBase* handler_;
    std::string sysPath_;
    std::shared_ptr<usb::UsbDevice> device_;
    // Requests arrive on umockdev's worker thread only; these are also read by the test.
    std::atomic<bool> kernelDriverBound_{false};
    std::atomic<int> takeovers_{0};
    std::atomic<std::uint64_t> answered_{0};
    std::atomic<int> failWith_{0};
    std::atomic<int> claimsRefused_{0};
    std::atomic<int> portResets_{0};
    std::atomic<int> haltsCleared_{0};
    // Touched on umockdev's worker thread only.
    std::map<UMockdevIoctlClient*, Client> clients_;
    UMockdevIoctlClient* claimant_ = nullptr;  // the descriptor that holds the data interface
    std::map<std::uint8_t, std::deque<std::unique_ptr<Urb>>> waiting_;
    std::deque<std::unique_ptr<Urb>> unanswered_;  // silenced: they end only when taken back

    mutable std::mutex mutex_;         // the fields below
    std::condition_variable changed_;  // vanished_ or the kernel driver's binding
    bool vanished_ = false;
    unsigned plugging_ = 0;  // how many plug-ins so far: the device's address is 1 + this
    std::map<std::uint8_t, Fault> injected_;
};

}  // namespace tavro_test
