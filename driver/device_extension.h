// Velloc, the player's USB bulk driver: the device extension kept for each player and the
// routines that the driver's parts share.
#pragma once

#include <atomic>

#include "driver/public/velloc_interface.h"
#include "platform/kernel/usb.h"
#include "platform/kernel/wdm.h"

namespace velloc {

// Every buffer of the driver comes from the non-paged pool with this tag.
inline constexpr ULONG poolTagWdm = poolTag('W', 'd', 'm', ' ');
static_assert(poolTagWdm == 0x206D6457);

inline constexpr ULONG pieceSize = 512;
inline constexpr ULONG largestTransfer = 65536;
inline constexpr ULONG firstConfigurationRead = 521;
inline constexpr UCHAR bulkInterfaceNumber = 1;
inline constexpr std::size_t interfaceNameLength = 256;

// One 512-byte piece of a staged transfer. A record whose device is null ends the array.
// While a cancellation holds a piece (cancelHolds > 0) its request stays allocated after it
// completes (completed is set), and so does the array; the last hold frees them.
struct StagedPiece {
    URB* urb;
    DEVICE_OBJECT* device;
    IRP* subRequest;
    MDL* partialMdl;
    ULONG cancelHolds;
    BOOLEAN completed;
};

struct DeviceExtension {
    DEVICE_OBJECT* lowerDevice;
    DEVICE_OBJECT* physicalDevice;
    DEVICE_POWER_STATE currentPowerState;
    USBD_CONFIGURATION_HANDLE configurationHandle;
    USB_CONFIGURATION_DESCRIPTOR* configurationDescriptor;
    USB_DEVICE_DESCRIPTOR* deviceDescriptor;
    USBD_INTERFACE_INFORMATION* interfaceInformation;
    DEVICE_CAPABILITIES capabilities;
    IRP* pendingSystemPowerRequest;
    IRP* stagedTransferRequest;
    ULONG stagedPieceCount;
    ULONG stagedByteCount;
    // The first time-out of a piece of the staged transfer; success while there is none.
    NTSTATUS stagedFailure;
    URB* singleTransferBlock;
    KEVENT removeEvent;
    KEVENT stagingDoneEvent;
    KEVENT noPendingRequestsEvent;
    KEVENT selfPowerEvent;
    KSPIN_LOCK requestCountLock;
    LONG outstandingRequests;
    ULONG openPipeCount;
    UCHAR* pipeOpenFlags;
    StagedPiece* stagedPieces;
    WCHAR interfaceName[interfaceNameLength];
    BOOLEAN deviceRemoved;
    BOOLEAN removeRequested;
    BOOLEAN stopRequested;
    BOOLEAN deviceStarted;
    BOOLEAN armedForWake;
    BOOLEAN selfPowerRequestPending;
    DEVICE_POWER_STATE powerDownLevel;
    ULONG maximumTransferSize;
    KSPIN_LOCK completionLock;
    // Guards pipeOpenFlags and openPipeCount: create, close and the removal's abort of the pipes
    // change them on different threads.
    KSPIN_LOCK pipeStateLock;
};

// The state flags (deviceStarted, deviceRemoved, removeRequested, stopRequested) are written by
// Plug and Play and read by every request on its way in, on other threads.
inline void SetStateFlag(BOOLEAN& flag, BOOLEAN value) {
    std::atomic_ref<BOOLEAN>(flag).store(value, std::memory_order_release);
}
inline bool StateFlag(const BOOLEAN& flag) {
    return std::atomic_ref<BOOLEAN>(const_cast<BOOLEAN&>(flag)).load(std::memory_order_acquire) !=
           0;
}

inline DeviceExtension* extensionOf(DEVICE_OBJECT* device) {
    return static_cast<DeviceExtension*>(device->DeviceExtension);
}

bool CanAcceptRequests(const DeviceExtension* extension);
void IncrementRequests(DeviceExtension* extension);
void DecrementRequests(DeviceExtension* extension);
NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status, ULONG_PTR information);
// A completion routine that sets the event its context points to and keeps the request for the
// caller that waits on it.
NTSTATUS SignalEventOnCompletion(DEVICE_OBJECT* device, IRP* irp, PVOID context);
// The open state of the pipes, under pipeStateLock. Every open counts; a pipe's first close or
// abort clears its flag and takes one off the count (MarkPipeClosed says whether it did), so that a
// close and an abort of the same pipe count it once.
void MarkPipeOpen(DeviceExtension* extension, ULONG number);
bool MarkPipeClosed(DeviceExtension* extension, ULONG number);
bool IsPipeOpen(DeviceExtension* extension, ULONG number);
ULONG OpenPipeCount(DeviceExtension* extension);
// A zeroed URB (with room for whatever follows it) from the pool; null when none is left.
URB* AllocateUrb(SIZE_T size);

// Entry and device creation; Plug and Play and power.
NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS DispatchSystemControl(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS CallUsbSync(DeviceExtension* extension, URB* urb);
NTSTATUS ResetPipe(DeviceExtension* extension, USBD_PIPE_INFORMATION* pipe);
NTSTATUS ResetDevice(DeviceExtension* extension);
NTSTATUS SelfSuspendOrActivate(DEVICE_OBJECT* device, bool suspend);
// A device that the idle policy has powered down is powered up before a request that needs it;
// in a system sleep it stays down, and the request fails as the bus fails it.
NTSTATUS PowerUpForTransfer(DEVICE_OBJECT* device);

// Control interface.
NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp);

// Bulk pipes.
NTSTATUS DispatchCreate(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS DispatchClose(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS DispatchRead(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS DispatchWrite(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS AbortPipes(DeviceExtension* extension);
UCHAR CancelStagedTransfer(DeviceExtension* extension);
// The pipe number of an open request's file name, or -1 when the name has no digits.
long PipeNumberOfName(const UNICODE_STRING& name);
// The pipe record that the request's handle was opened on; null for a handle without a pipe.
USBD_PIPE_INFORMATION* PipeOfHandle(DeviceExtension* extension, IRP* irp);

}  // namespace velloc
