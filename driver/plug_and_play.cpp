// Plug and Play: device start (descriptors and configuration), the query, cancel, stop and
// removal requests, and surprise removal.
#include <cstring>

#include "driver/device_extension.h"

namespace velloc {
namespace {

// Passes the request down and waits until the lower drivers have completed it; the request is
// the caller's again afterwards.
NTSTATUS ForwardAndWait(DeviceExtension* extension, IRP* irp) {
    // The event lives on this stack, so the wait must end before returning; the completion routine
    // runs on success, error and cancel alike. The status comes from the completed request, since
    // IoCallDriver may return STATUS_PENDING.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalEventOnCompletion, &done, true, true, true);
    IoCallDriver(extension->lowerDevice, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

// Once IoCallDriver is called, the request belongs to the lower drivers and must not be touched
// here again.
NTSTATUS PassDown(DeviceExtension* extension, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->lowerDevice, irp);
}

// Clears the field as well, so a second call on the same field does nothing.
void FreePool(auto*& block) {
    if (block != nullptr)
        ExFreePool(block);
    block = nullptr;
}

void FreeConfiguration(DeviceExtension* extension) {
    FreePool(extension->deviceDescriptor);
    FreePool(extension->configurationDescriptor);
    FreePool(extension->interfaceInformation);
    FreePool(extension->pipeOpenFlags);
}

// Asks for descriptor index 0, language 0. The received count is read from the URB even when the
// call fails.
NTSTATUS ReadDescriptor(DeviceExtension* extension, UCHAR type, void* buffer, ULONG length,
                        ULONG* received) {
    auto* urb = AllocateUrb(sizeof(URB_CONTROL_DESCRIPTOR_REQUEST));
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    UsbBuildGetDescriptorRequest(urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, 0, buffer,
                                 nullptr, length, nullptr);
    const NTSTATUS status = CallUsbSync(extension, urb);
    *received = urb->UrbControlDescriptorRequest.TransferBufferLength;
    ExFreePool(urb);
    return status;
}

NTSTATUS ReadDeviceDescriptor(DeviceExtension* extension) {
    auto* descriptor = static_cast<USB_DEVICE_DESCRIPTOR*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(USB_DEVICE_DESCRIPTOR), poolTagWdm));
    if (descriptor == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG received = 0;
    NTSTATUS status = ReadDescriptor(extension, USB_DEVICE_DESCRIPTOR_TYPE, descriptor,
                                     sizeof(USB_DEVICE_DESCRIPTOR), &received);
    // A short read is a device data error. On any failure the block is freed and deviceDescriptor
    // stays unset.
    if (NT_SUCCESS(status) && received < sizeof(USB_DEVICE_DESCRIPTOR))
        status = STATUS_DEVICE_DATA_ERROR;
    if (!NT_SUCCESS(status)) {
        ExFreePool(descriptor);
        return status;
    }
    extension->deviceDescriptor = descriptor;
    return STATUS_SUCCESS;
}

// Reads the whole configuration descriptor: first into a buffer of 521 bytes, again into one of
// the descriptor's total length when that is larger. The kept descriptor's total length never
// exceeds what was received.
NTSTATUS ReadConfigurationDescriptor(DeviceExtension* extension) {
    ULONG size = firstConfigurationRead;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto* descriptor = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(
            ExAllocatePoolWithTag(NonPagedPool, size, poolTagWdm));
        if (descriptor == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        std::memset(descriptor, 0, size);
        ULONG received = 0;
        const NTSTATUS status = ReadDescriptor(extension, USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                               descriptor, size, &received);
        if (!NT_SUCCESS(status)) {
            ExFreePool(descriptor);
            return status;
        }
        // wTotalLength is trusted only once the whole header has arrived; otherwise total is 0,
        // which fails the check below.
        const ULONG total =
            received >= sizeof(USB_CONFIGURATION_DESCRIPTOR) ? descriptor->wTotalLength : 0;
        // At most one more read is made. If the first buffer held 100 bytes and the header
        // announces 300, that buffer is freed and 300 bytes are read. On that pass attempt is 1,
        // so a still larger announcement fails below.
        if (total > size && received > 0 && attempt == 0) {
            ExFreePool(descriptor);
            size = total;
            continue;
        }
        // A total of 32 with 32 received is kept. A total of 32 with 20 received fails, as does a
        // total shorter than the header.
        if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR) || total > received) {
            ExFreePool(descriptor);
            return STATUS_DEVICE_DATA_ERROR;
        }
        extension->configurationDescriptor = descriptor;
        return STATUS_SUCCESS;
    }
    return STATUS_DEVICE_DATA_ERROR;
}

NTSTATUS SelectInterface(DeviceExtension* extension) {
    USB_CONFIGURATION_DESCRIPTOR* configuration = extension->configurationDescriptor;
    USB_INTERFACE_DESCRIPTOR* interface =
        USBD_ParseConfigurationDescriptor(configuration, bulkInterfaceNumber, 0);
    if (interface == nullptr)
        return STATUS_DEVICE_DATA_ERROR;
    USBD_INTERFACE_LIST_ENTRY list[2] = {{interface, nullptr}, {nullptr, nullptr}};
    URB* urb = USBD_CreateConfigurationRequestEx(configuration, list);
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // list[0].Interface points into the URB, so the information is copied below before the URB is
    // freed.
    USBD_INTERFACE_INFORMATION* information = list[0].Interface;
    const ULONG pipeCount = information->NumberOfPipes;
    extension->pipeOpenFlags = static_cast<UCHAR*>(
        ExAllocatePoolWithTag(NonPagedPool, pipeCount > 0 ? pipeCount : 1, poolTagWdm));
    if (extension->pipeOpenFlags == nullptr) {
        ExFreePool(urb);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(extension->pipeOpenFlags, 0, pipeCount > 0 ? pipeCount : 1);
    USBD_PIPE_INFORMATION* pipes = information->Pipes;
    // Set before the select request goes down, so the bus driver receives each pipe's limit with
    // it.
    for (ULONG i = 0; i < pipeCount; ++i)
        pipes[i].MaximumTransferSize = extension->maximumTransferSize;
    NTSTATUS status = CallUsbSync(extension, urb);
    if (NT_SUCCESS(status)) {
        // After the select, information holds the pipe handles the bus filled in. A failed copy
        // fails the whole start.
        extension->configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        auto* copy = static_cast<USBD_INTERFACE_INFORMATION*>(
            ExAllocatePoolWithTag(NonPagedPool, information->Length, poolTagWdm));
        if (copy != nullptr)
            std::memcpy(copy, information, information->Length);
        else
            status = STATUS_INSUFFICIENT_RESOURCES;
        extension->interfaceInformation = copy;
    }
    ExFreePool(urb);
    return status;
}

// The steps run in order, each only after the previous one succeeded, because SelectInterface
// needs the configuration descriptor. deviceStarted is set only when all three succeed. Blocks
// from earlier steps stay until the next start or removal frees them.
NTSTATUS StartDevice(DeviceExtension* extension) {
    FreeConfiguration(extension);
    NTSTATUS status = ReadDeviceDescriptor(extension);
    if (NT_SUCCESS(status))
        status = ReadConfigurationDescriptor(extension);
    if (NT_SUCCESS(status))
        status = SelectInterface(extension);
    if (NT_SUCCESS(status))
        SetStateFlag(extension->deviceStarted, TRUE);
    return status;
}

NTSTATUS Deconfigure(DeviceExtension* extension) {
    auto* urb = AllocateUrb(sizeof(URB_SELECT_CONFIGURATION));
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    UsbBuildSelectConfigurationRequest(urb, sizeof(URB_SELECT_CONFIGURATION), nullptr);
    const NTSTATUS status = CallUsbSync(extension, urb);
    ExFreePool(urb);
    return status;
}

UNICODE_STRING InterfaceNameOf(DeviceExtension* extension) {
    USHORT characters = 0;
    // Counts up to the first zero or interfaceNameLength; the lengths are in bytes, so 40
    // characters give 80. The buffer is the extension's own.
    while (characters < interfaceNameLength && extension->interfaceName[characters] != 0)
        ++characters;
    const auto bytes = static_cast<USHORT>(characters * sizeof(WCHAR));
    return UNICODE_STRING{bytes, bytes, extension->interfaceName};
}

// The request's count drops first and the device's initial count only after the request has gone
// down, so the wait on removeEvent follows both. The interface is disabled and memory freed only
// after that wait, and the device is deleted last, after detaching.
NTSTATUS RemoveDevice(DEVICE_OBJECT* device, DeviceExtension* extension, IRP* irp) {
    DecrementRequests(extension);  // this request's
    SetStateFlag(extension->deviceRemoved, TRUE);
    CancelStagedTransfer(extension);
    if (OpenPipeCount(extension) > 0)
        AbortPipes(extension);
    irp->IoStatus.Status = STATUS_SUCCESS;
    const NTSTATUS status = PassDown(extension, irp);
    DecrementRequests(extension);  // the device's own
    KeWaitForSingleObject(&extension->removeEvent, Executive, KernelMode, FALSE, nullptr);
    UNICODE_STRING name = InterfaceNameOf(extension);
    IoSetDeviceInterfaceState(&name, FALSE);
    FreeConfiguration(extension);
    FreePool(extension->stagedPieces);
    IoDetachDevice(extension->lowerDevice);
    IoDeleteDevice(device);
    return status;
}

}  // namespace

NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
    DeviceExtension* extension = extensionOf(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // Every case but the two removals reaches the shared decrement at the end. Those two drop
    // their count themselves and return early.
    IncrementRequests(extension);
    NTSTATUS status = STATUS_SUCCESS;
    switch (stack->MinorFunction) {
        case IRP_MN_START_DEVICE:
            // Handled only after the lower drivers have started the device, since reading
            // descriptors sends requests down. The request is completed here because
            // ForwardAndWait hands it back.
            status = ForwardAndWait(extension, irp);
            if (NT_SUCCESS(status))
                status = StartDevice(extension);
            CompleteRequest(irp, status, 0);
            break;
        case IRP_MN_QUERY_REMOVE_DEVICE:
            // While started, the request blocks on noPendingRequestsEvent before succeeding. When
            // not started, it goes down with its status unchanged.
            if (extension->deviceStarted != 0) {
                SetStateFlag(extension->removeRequested, TRUE);
                KeWaitForSingleObject(&extension->noPendingRequestsEvent, Executive, KernelMode,
                                      FALSE, nullptr);
                irp->IoStatus.Status = STATUS_SUCCESS;
            }
            status = PassDown(extension, irp);
            break;
        case IRP_MN_REMOVE_DEVICE:
            return RemoveDevice(device, extension, irp);
        case IRP_MN_CANCEL_REMOVE_DEVICE:
            if (extension->deviceStarted != 0) {
                SetStateFlag(extension->removeRequested, FALSE);
                irp->IoStatus.Status = STATUS_SUCCESS;
            }
            status = PassDown(extension, irp);
            break;
        case IRP_MN_STOP_DEVICE:
            // The device is woken first, because the select request has to reach it. stopRequested
            // is cleared whatever the outcome, and a failed stop is completed here instead of
            // going down.
            CancelStagedTransfer(extension);
            PowerUpForTransfer(device);
            status = Deconfigure(extension);
            if (NT_SUCCESS(status))
                SetStateFlag(extension->deviceStarted, FALSE);
            SetStateFlag(extension->stopRequested, FALSE);
            if (NT_SUCCESS(status)) {
                irp->IoStatus.Status = STATUS_SUCCESS;
                status = PassDown(extension, irp);
            } else {
                CompleteRequest(irp, status, 0);
            }
            break;
        case IRP_MN_QUERY_STOP_DEVICE:
            if (extension->deviceStarted == 0) {
                status = PassDown(extension, irp);
            } else if (extension->stagedTransferRequest != nullptr) {
                // Refused while a transfer is staged; the request is completed here and never
                // reaches the lower drivers.
                status = CompleteRequest(irp, STATUS_UNSUCCESSFUL, 0);
            } else {
                SetStateFlag(extension->stopRequested, TRUE);
                irp->IoStatus.Status = STATUS_SUCCESS;
                status = PassDown(extension, irp);
            }
            break;
        case IRP_MN_CANCEL_STOP_DEVICE:
            if (extension->deviceStarted != 0) {
                SetStateFlag(extension->stopRequested, FALSE);
                irp->IoStatus.Status = STATUS_SUCCESS;
            }
            status = PassDown(extension, irp);
            break;
        case IRP_MN_QUERY_CAPABILITIES:
            // SurpriseRemovalOK is set after the lower drivers have filled in the capabilities,
            // and their Information value is kept on completion.
            status = ForwardAndWait(extension, irp);
            if (NT_SUCCESS(status))
                stack->Parameters.DeviceCapabilities.Capabilities->SurpriseRemovalOK = 1;
            CompleteRequest(irp, status, irp->IoStatus.Information);
            break;
        // Unlike removal, pipes are aborted unconditionally and nothing is freed. The request's
        // count drops first because this case returns before the shared decrement.
        case IRP_MN_SURPRISE_REMOVAL:
            DecrementRequests(extension);  // this request's
            SetStateFlag(extension->deviceRemoved, TRUE);
            CancelStagedTransfer(extension);
            AbortPipes(extension);
            irp->IoStatus.Status = STATUS_SUCCESS;
            return PassDown(extension, irp);
        default:
            status = PassDown(extension, irp);
            break;
    }
    DecrementRequests(extension);
    return status;
}

NTSTATUS DispatchSystemControl(DEVICE_OBJECT* device, IRP* irp) {
    DeviceExtension* extension = extensionOf(device);
    IncrementRequests(extension);
    const NTSTATUS status = PassDown(extension, irp);
    DecrementRequests(extension);
    return status;
}

}  // namespace velloc
