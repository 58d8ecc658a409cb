// The control interface: the configuration descriptor, resets, vendor requests from a command
// block, the abort of all pipes and the cancellation of a staged transfer.
#include <cstring>
#include <span>

#include "common/byte_order.h"
#include "driver/device_extension.h"

namespace velloc {
namespace {

// Handles control requests on a handle: it copies out the configuration descriptor, resets the
// device or the handle's pipe, sends a vendor request described by a command block, aborts the
// open pipes and cancels a staged transfer. DispatchDeviceControl counts each request while it is
// handled and completes it with the chosen routine's status; only the descriptor copy reports
// bytes. A vendor request reads its length and data from the caller's addresses, sends them in one
// URB and, for a request to the caller, copies the data stage back.
NTSTATUS GetConfigurationDescriptor(DeviceExtension* extension, IRP* irp, ULONG outputLength,
                                    ULONG_PTR* information) {
    const USB_CONFIGURATION_DESCRIPTOR* descriptor = extension->configurationDescriptor;
    if (descriptor == nullptr)
        return STATUS_DEVICE_DATA_ERROR;
    const ULONG total = descriptor->wTotalLength;
    // The whole descriptor, wTotalLength bytes, is copied or nothing is; a shorter output buffer
    // fails.
    if (outputLength < total || irp->AssociatedIrp.SystemBuffer == nullptr)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(irp->AssociatedIrp.SystemBuffer, descriptor, total);
    *information = total;
    return STATUS_SUCCESS;
}

// Sends the command block's vendor request. The data and length addresses are the caller's
// 32-bit addresses, reached only through the checked copies.
NTSTATUS VendorRequest(DeviceExtension* extension, IRP* irp, ULONG inputLength) {
    const auto* buffer = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    // The block must be at least command_block::size bytes long; its fields are read little-endian
    // at fixed offsets.
    if (buffer == nullptr || inputLength < command_block::size)
        return STATUS_INVALID_PARAMETER;
    const std::span<const UCHAR> block(buffer, command_block::size);
    const UCHAR request = block[command_block::request];
    const std::uint16_t value = common::loadLe16(block.subspan(command_block::value));
    const std::uint16_t index = common::loadLe16(block.subspan(command_block::index));
    const ULONG dataAddress = common::loadLe32(block.subspan(command_block::dataAddress));
    const ULONG lengthAddress = common::loadLe32(block.subspan(command_block::lengthAddress));
    const bool toCaller = block[command_block::direction] != 0;

    std::uint16_t length = 0;
    // The length is a 16-bit value at the caller's address, so the URB carries at most 65535 data
    // bytes.
    NTSTATUS status = ProbeAndCopyFromUser(&length, lengthAddress, sizeof length);
    if (!NT_SUCCESS(status))
        return status;
    // One allocation holds the URB and, right after it, the data stage.
    URB* urb = AllocateUrb(sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST) + length);
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    UCHAR* data = reinterpret_cast<UCHAR*>(urb) + sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    // Checking the data address before the request goes out keeps a bad address from reaching
    // the player; for a request to the player the same bytes are its data stage.
    status = ProbeAndCopyFromUser(data, dataAddress, length);
    if (!NT_SUCCESS(status)) {
        ExFreePool(urb);
        return status;
    }
    // A vendor request to the interface; the direction byte alone decides IN, and a zero length
    // sends no buffer.
    auto& vendor = urb->UrbControlVendorClassRequest;
    vendor.Hdr.Length = sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    vendor.Hdr.Function = URB_FUNCTION_VENDOR_INTERFACE;
    vendor.TransferFlags = toCaller ? USBD_TRANSFER_DIRECTION_IN : 0;
    vendor.TransferBufferLength = length;
    vendor.TransferBuffer = length > 0 ? data : nullptr;
    vendor.RequestTypeReservedBits = 0;
    vendor.Request = request;
    vendor.Value = value;
    vendor.Index = index;
    status = CallUsbSync(extension, urb);
    // For an IN request the data go back to the same caller address they came from, and only after
    // the request succeeded.
    if (NT_SUCCESS(status) && toCaller && length > 0)
        status = ProbeAndCopyToUser(dataAddress, data, length);
    ExFreePool(urb);
    return status;
}

}  // namespace

// A device that no longer accepts requests fails the request with STATUS_DELETE_PENDING before the
// code is looked at.
NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp) {
    DeviceExtension* extension = extensionOf(device);
    IncrementRequests(extension);
    if (!CanAcceptRequests(extension)) {
        const NTSTATUS status = CompleteRequest(irp, STATUS_DELETE_PENDING, 0);
        DecrementRequests(extension);
        return status;
    }
    const auto& parameters = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR information = 0;
    switch (parameters.IoControlCode) {
        case ioctlGetConfigDescriptor:
            status = GetConfigurationDescriptor(extension, irp, parameters.OutputBufferLength,
                                                &information);
            break;
        case ioctlResetDevice:
            status = ResetDevice(extension);
            break;
        case ioctlResetPipe:
            // The pipe comes from the handle, so a handle opened without a pipe fails with
            // STATUS_INVALID_PARAMETER.
            if (USBD_PIPE_INFORMATION* pipe = PipeOfHandle(extension, irp)) {
                PowerUpForTransfer(device);
                ResetPipe(extension, pipe);
            } else {
                status = STATUS_INVALID_PARAMETER;
            }
            break;
        case ioctlVendorRequest:
            PowerUpForTransfer(device);
            status = VendorRequest(extension, irp, parameters.InputBufferLength);
            break;
        case ioctlAbortPipes:
            status = AbortPipes(extension);
            break;
        case ioctlCancelTransfer:
            status = CancelStagedTransfer(extension);
            break;
        default:
            status = STATUS_INVALID_PARAMETER;
            break;
    }
    // information stays 0 for every code except the descriptor copy.
    CompleteRequest(irp, status, information);
    DecrementRequests(extension);
    return status;
}

}  // namespace velloc
