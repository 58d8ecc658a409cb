// Entry point, device creation, the count of outstanding requests and synchronous USB requests.
#include <algorithm>
#include <cstring>

#include "driver/device_extension.h"

namespace velloc {

// Registers the dispatch routines and sets up each device. AddDevice publishes the device
// interface, creates and attaches the device object, queries the lower device's capabilities to
// pick powerDownLevel, and takes the device's own count in outstandingRequests. The count rises
// with each request handled and falls in DecrementRequests, which sets noPendingRequestsEvent when
// only that own count remains and removeEvent at zero. Synchronous USB requests go through
// CallLowerSync, with ResetPipe and ResetDevice built on it. The pipe-open flags are kept under
// pipeStateLock, and SignalEventOnCompletion lets a caller wait on a request of its own and free
// it afterwards.
NTSTATUS SignalEventOnCompletion(DEVICE_OBJECT*, IRP*, PVOID context) {
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

namespace {

// Asks the lower device for its capabilities on a request of the driver's own.
NTSTATUS QueryCapabilities(DEVICE_OBJECT* lowerDevice, DEVICE_CAPABILITIES* capabilities) {
    // The request is the driver's own, sized for the lower stack, and is freed here after the
    // wait.
    IRP* irp = IoAllocateIrp(lowerDevice->StackSize, FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    *capabilities = DEVICE_CAPABILITIES{};
    capabilities->Size = sizeof(DEVICE_CAPABILITIES);
    capabilities->Version = 1;
    capabilities->Address = 0xFFFFFFFF;
    capabilities->UINumber = 0xFFFFFFFF;
    // A Plug and Play request starts as STATUS_NOT_SUPPORTED; if the stack leaves it unhandled,
    // AddDevice gets that failure and uses no capabilities.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
    next->Parameters.DeviceCapabilities.Capabilities = capabilities;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalEventOnCompletion, &done, true, true, true);
    // The completion routine runs whether the lower driver finishes at once or later.
    IoCallDriver(lowerDevice, irp);
    // The completion routine keeps the request by returning STATUS_MORE_PROCESSING_REQUIRED, so
    // its status can be read and the request freed after the wait.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    const NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

// The deepest sleep state's mapping below D3 wins; D3 everywhere means the driver never powers
// the device down on its own.
DEVICE_POWER_STATE PowerDownLevelOf(const DEVICE_CAPABILITIES& capabilities) {
    // A later sleep state overwrites an earlier one. S1→D1, S2→D2, S3→D3 gives D2, and if none
    // maps below D3 the result stays PowerDeviceUnspecified.
    DEVICE_POWER_STATE level = PowerDeviceUnspecified;
    for (const auto sleep : {PowerSystemSleeping1, PowerSystemSleeping2, PowerSystemSleeping3}) {
        const DEVICE_POWER_STATE mapped = capabilities.DeviceState[sleep];
        if (mapped != PowerDeviceUnspecified && mapped < PowerDeviceD3)
            level = mapped;
    }
    return level;
}

void DriverUnload(DRIVER_OBJECT*) {}

}  // namespace

// A device accepts requests only once it has started and while no removal, remove request or stop
// is under way; each flag is read with acquire order.
bool CanAcceptRequests(const DeviceExtension* extension) {
    return StateFlag(extension->deviceStarted) && !StateFlag(extension->deviceRemoved) &&
           !StateFlag(extension->removeRequested) && !StateFlag(extension->stopRequested);
}

// Each call must be matched by one DecrementRequests on every path, failures included, or
// removeEvent is never set.
void IncrementRequests(DeviceExtension* extension) {
    KIRQL irql = 0;
    KeAcquireSpinLock(&extension->requestCountLock, &irql);
    ++extension->outstandingRequests;
    KeReleaseSpinLock(&extension->requestCountLock, irql);
}

void MarkPipeOpen(DeviceExtension* extension, ULONG number) {
    KIRQL irql = 0;
    KeAcquireSpinLock(&extension->pipeStateLock, &irql);
    extension->pipeOpenFlags[number] = 1;
    ++extension->openPipeCount;
    KeReleaseSpinLock(&extension->pipeStateLock, irql);
}

bool MarkPipeClosed(DeviceExtension* extension, ULONG number) {
    KIRQL irql = 0;
    KeAcquireSpinLock(&extension->pipeStateLock, &irql);
    const bool wasOpen = extension->pipeOpenFlags[number] != 0;
    if (wasOpen) {
        extension->pipeOpenFlags[number] = 0;
        --extension->openPipeCount;
    }
    KeReleaseSpinLock(&extension->pipeStateLock, irql);
    return wasOpen;
}

bool IsPipeOpen(DeviceExtension* extension, ULONG number) {
    KIRQL irql = 0;
    KeAcquireSpinLock(&extension->pipeStateLock, &irql);
    const bool open = extension->pipeOpenFlags[number] != 0;
    KeReleaseSpinLock(&extension->pipeStateLock, irql);
    return open;
}

ULONG OpenPipeCount(DeviceExtension* extension) {
    KIRQL irql = 0;
    KeAcquireSpinLock(&extension->pipeStateLock, &irql);
    const ULONG count = extension->openPipeCount;
    KeReleaseSpinLock(&extension->pipeStateLock, irql);
    return count;
}

// A count of 1 is the device's own reference from AddDevice with no request under way; 0 follows
// only once that reference is given up.
void DecrementRequests(DeviceExtension* extension) {
    KIRQL irql = 0;
    KeAcquireSpinLock(&extension->requestCountLock, &irql);
    const LONG remaining = --extension->outstandingRequests;
    KeReleaseSpinLock(&extension->requestCountLock, irql);
    // Once the count reaches 0 the removal may free the extension: touch nothing after this.
    if (remaining == 1)
        KeSetEvent(&extension->noPendingRequestsEvent, IO_NO_INCREMENT, FALSE);
    else if (remaining == 0)
        KeSetEvent(&extension->removeEvent, IO_NO_INCREMENT, FALSE);
}

// Stores the status and byte count and completes with no priority boost; it returns the status so
// that a dispatch routine can complete and return in one statement.
NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Every URB of the driver comes from here, and each user frees its own with ExFreePool.
URB* AllocateUrb(SIZE_T size) {
    void* block = ExAllocatePoolWithTag(NonPagedPool, size, poolTagWdm);
    if (block != nullptr)
        std::memset(block, 0, size);
    return static_cast<URB*>(block);
}

namespace {

// Sends an internal device-control request with Argument1 to the lower device and waits for it.
NTSTATUS CallLowerSync(DeviceExtension* extension, ULONG code, PVOID argument) {
    KEVENT done;
    IO_STATUS_BLOCK ioStatus{};
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    // With internal set, this builds an internal device-control request that the I/O manager
    // completes by setting done, filling ioStatus and freeing the request itself.
    IRP* irp = IoBuildDeviceIoControlRequest(code, extension->lowerDevice, nullptr, 0, nullptr, 0,
                                             TRUE, &done, &ioStatus);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
    const NTSTATUS status = IoCallDriver(extension->lowerDevice, irp);
    // Only a pending request needs the wait; otherwise the returned status is final.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        return ioStatus.Status;
    }
    return status;
}

}  // namespace

NTSTATUS CallUsbSync(DeviceExtension* extension, URB* urb) {
    return CallLowerSync(extension, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
}

NTSTATUS ResetPipe(DeviceExtension* extension, USBD_PIPE_INFORMATION* pipe) {
    auto* urb = AllocateUrb(sizeof(URB_PIPE_REQUEST));
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    urb->UrbPipeRequest.Hdr.Length = sizeof(URB_PIPE_REQUEST);
    urb->UrbPipeRequest.Hdr.Function = URB_FUNCTION_RESET_PIPE;
    urb->UrbPipeRequest.PipeHandle = pipe->PipeHandle;
    const NTSTATUS status = CallUsbSync(extension, urb);
    ExFreePool(urb);
    return status;
}

// Resets the port only when its status shows it connected but not enabled; otherwise the status
// query's own result is returned, success included.
NTSTATUS ResetDevice(DeviceExtension* extension) {
    ULONG portStatus = 0;
    NTSTATUS status = CallLowerSync(extension, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus);
    if (NT_SUCCESS(status) && (portStatus & USBD_PORT_CONNECTED) != 0 &&
        (portStatus & USBD_PORT_ENABLED) == 0)
        status = CallLowerSync(extension, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
    return status;
}

// Each failure undoes the steps before it by disabling the interface and freeing the link name.
NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice) {
    UNICODE_STRING linkName{};
    NTSTATUS status =
        IoRegisterDeviceInterface(physicalDevice, &interfaceClassGuid, nullptr, &linkName);
    if (!NT_SUCCESS(status))
        return status;
    status = IoSetDeviceInterfaceState(&linkName, TRUE);
    if (!NT_SUCCESS(status)) {
        RtlFreeUnicodeString(&linkName);
        return status;
    }
    DEVICE_OBJECT* device = nullptr;
    status = IoCreateDevice(driver, sizeof(DeviceExtension), nullptr, FILE_DEVICE_UNKNOWN,
                            FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        IoSetDeviceInterfaceState(&linkName, FALSE);
        RtlFreeUnicodeString(&linkName);
        return status;
    }
    DeviceExtension* extension = extensionOf(device);
    // Starting at pieceSize means any transfer over 512 bytes is staged.
    extension->maximumTransferSize = pieceSize;
    // The name is kept NUL-terminated; a longer one is cut, and so is its length.
    const std::size_t characters =
        std::min<std::size_t>(linkName.Length / sizeof(WCHAR), interfaceNameLength - 1);
    // A link name of 300 characters keeps its first 255, with the terminator at index 255.
    std::copy_n(linkName.Buffer, characters, extension->interfaceName);
    extension->interfaceName[characters] = 0;
    RtlFreeUnicodeString(&linkName);
    KeInitializeEvent(&extension->removeEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&extension->stagingDoneEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&extension->noPendingRequestsEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&extension->selfPowerEvent, NotificationEvent, FALSE);
    KeInitializeSpinLock(&extension->requestCountLock);
    KeInitializeSpinLock(&extension->completionLock);
    KeInitializeSpinLock(&extension->pipeStateLock);

    // Direct I/O gives each read and write the MdlAddress that the transfers map.
    device->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    extension->physicalDevice = physicalDevice;
    extension->lowerDevice = IoAttachDeviceToDeviceStack(device, physicalDevice);

    // Without capabilities, powerDownLevel is unspecified, the same as when no sleep state maps
    // below D3.
    if (NT_SUCCESS(QueryCapabilities(extension->lowerDevice, &extension->capabilities)))
        extension->powerDownLevel = PowerDownLevelOf(extension->capabilities);
    else
        extension->powerDownLevel = PowerDeviceUnspecified;

    IncrementRequests(extension);  // the device's own reference, given up at removal
    // Cleared only once the extension is set up, since requests may arrive after it.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

}  // namespace velloc

// Fills the dispatch table; each device is set up later in AddDevice.
extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(DRIVER_OBJECT* driver,
                                                                       UNICODE_STRING*) {
    driver->MajorFunction[IRP_MJ_CREATE] = velloc::DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = velloc::DispatchClose;
    driver->MajorFunction[IRP_MJ_READ] = velloc::DispatchRead;
    driver->MajorFunction[IRP_MJ_WRITE] = velloc::DispatchWrite;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = velloc::DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = velloc::DispatchSystemControl;
    driver->MajorFunction[IRP_MJ_PNP] = velloc::DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = velloc::DispatchPower;
    driver->DriverExtension->AddDevice = velloc::AddDevice;
    driver->DriverUnload = velloc::DriverUnload;
    return STATUS_SUCCESS;
}
