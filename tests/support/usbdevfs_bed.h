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
    UsbdevfsBed();
    ~UsbdevfsBed();
    UsbdevfsBed(const UsbdevfsBed&) = delete;
    UsbdevfsBed& operator=(const UsbdevfsBed&) = delete;

    // Plugs device in at bus 1, port 2, address 2 (with a hot-plug event), with a kernel driver
    // bound to its data interface until a program takes the interface over.
    void plug(std::shared_ptr<usb::UsbDevice> device, std::uint16_t vid, std::uint16_t pid);
    // Pulls it out: the node and its sysfs entry go, with a hot-plug event.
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

    // Whether the kernel driver of the data interface is bound now, and how often a program took
    // it over.
    bool kernelDriverBound() const { return kernelDriverBound_.load(); }
    int kernelDriverTakeovers() const { return takeovers_.load(); }
    // How many URBs the device has answered.
    std::uint64_t urbsAnswered() const { return answered_.load(); }

private:
    struct Urb;
    static int handleIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                           UsbdevfsBed* bed);
    bool handle(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    int usbfsIoctl(UMockdevIoctlData* argument);
    // Runs the waiting bulk URBs against the device, in order per endpoint.
    void serve();
    void finish(Urb& urb, int status);
    void noteGone();

    UMockdevTestbed* testbed_;
    UMockdevIoctlBase* handler_;
    std::string sysPath_;
    std::shared_ptr<usb::UsbDevice> device_;
    // Requests arrive on umockdev's worker thread only; these are also read by the test.
    std::atomic<bool> kernelDriverBound_{false};
    std::atomic<int> takeovers_{0};
    std::atomic<std::uint64_t> answered_{0};
    std::atomic<int> failWith_{0};
    std::map<std::uint8_t, std::deque<std::unique_ptr<Urb>>> waiting_;
    std::deque<std::unique_ptr<Urb>> done_;

    mutable std::mutex mutex_;
    std::condition_variable vanishedChanged_;
    bool vanished_ = false;
};

}  // namespace tavro_test
