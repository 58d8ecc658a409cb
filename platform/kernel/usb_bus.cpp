/*
 * Runs the bus side of one USB port per device: createUsbPhysicalDevice reads the device
 * descriptor, then creates a bus device object whose extension points to a heap UsbPort holding
 * the device, its power capabilities, its pipes, its port flags and a HostController. URBs arrive
 * as internal device-control IRPs; submitUrb checks pipe handles and the port state, completes
 * refused requests at once and hands the rest to the controller, which runs each through execute
 * against usb::UsbDevice and gets retryLater back when the device NAKs. The connected, enabled,
 * disabledByError and started flags and the power state gate every transfer; device answers, PnP
 * and power IRPs, port reset and the unplug and disable functions change them.
 * deleteUsbPhysicalDevice comes last, since it frees the port and the device object.
 */
#include "platform/kernel/usb_bus.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include "platform/kernel/device_registry.h"
#include "platform/kernel/host_controller.h"
#include "usb/requests.h"

namespace platform::kernel {
namespace {

// What a pipe handle points to; endpointOf reads the endpoint address back from it once the handle
// is known to be valid.
struct PipeRecord {
    UCHAR endpoint;
    USBD_PIPE_TYPE type;
    USHORT maximumPacketSize;
};

struct UsbPort {
    std::shared_ptr<usb::UsbDevice> device;
    UsbPortPowerCapabilities capabilities;
    std::mutex mutex;              // guards the pipes of the configuration
    std::deque<PipeRecord> pipes;  // stable addresses: a pipe handle points to its record
    // Handles of the current configuration only; each select-configuration empties it first, so a
    // handle from an earlier selection gets USBD_STATUS_INVALID_PIPE_HANDLE even though its record
    // is still in pipes.
    std::set<const void*> validPipes;
    // Written by device SET_POWER requests; execute fails every transfer while it is not
    // PowerDeviceD0.
    std::atomic<DEVICE_POWER_STATE> power{PowerDeviceD0};
    // The port status follows the device: connected until it is unplugged or goes away, enabled
    // while connected unless the device stopped answering (then until a port reset, or until it
    // answers again where it can tell) or its removal disabled the port. A disabled port passes
    // nothing.
    std::atomic<bool> connected{true};
    std::atomic<bool> enabled{true};
    // The port was disabled by a transaction error, not by a removal: it comes back when the
    // device answers again on its own (usb::UsbDevice::answersAgain).
    std::atomic<bool> disabledByError{false};
    // Between the bus's START and its STOP or REMOVE: a device that is not started takes no
    // transfers.
    std::atomic<bool> started{false};
    // Queues transfers and runs them by calling execute on this port; created right after the port
    // and destroyed before it.
    std::unique_ptr<HostController> controller;

    // The device told the bus that it is gone, or did not answer at all.
    void noteAnswer(usb::UsbStatus status) {
        // detached clears both connected and enabled; noResponse clears enabled and sets the error
        // flag so enabledNow may revive the port; ok, nak and stall leave the port as it is.
        if (status == usb::UsbStatus::detached)
            connected.store(false);
        if (status == usb::UsbStatus::detached || status == usb::UsbStatus::noResponse)
            enabled.store(false);
        if (status == usb::UsbStatus::noResponse)
            disabledByError.store(true);
    }

    // Whether the port is enabled now, after asking a device whose port an error disabled
    // whether it answers again.
    bool enabledNow() {
        if (enabled.load())
            return true;
        // A port disabled by removal, by unplugging or by disableUsbPort without an earlier error
        // stays off here; only a connected port with the error flag set gets to ask the device.
        if (!connected.load() || !disabledByError.load() || !device->answersAgain())
            return false;
        disabledByError.store(false);
        enabled.store(true);
        return true;
    }

    // The endpoint of a pipe handle of the current configuration.
    bool endpointOf(USBD_PIPE_HANDLE handle, UCHAR* endpoint) {
        // Takes the mutex selectConfiguration holds while rebuilding the pipes, and dereferences
        // the handle only after finding it in validPipes, so a stale or foreign pointer is
        // rejected without being read.
        std::lock_guard lock(mutex);
        if (validPipes.count(handle) == 0)
            return false;
        *endpoint = static_cast<const PipeRecord*>(handle)->endpoint;
        return true;
    }
};

struct PortExtension {
    UsbPort* port;
};

UsbPort* portOf(DEVICE_OBJECT* device) {
    if (device == nullptr || device->DeviceExtension == nullptr)
        return nullptr;
    // The extension holds only a pointer; the UsbPort itself lives on the heap until
    // deleteUsbPhysicalDevice.
    return static_cast<PortExtension*>(device->DeviceExtension)->port;
}

NTSTATUS completeWith(IRP* irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

struct Outcome {
    USBD_STATUS usbStatus;
    NTSTATUS status;
};

// detached and any value not listed fall through to USBD_STATUS_DEVICE_GONE with
// STATUS_DEVICE_NOT_CONNECTED.
Outcome outcomeOf(usb::UsbStatus status) {
    switch (status) {
        case usb::UsbStatus::ok:
            return {USBD_STATUS_SUCCESS, STATUS_SUCCESS};
        case usb::UsbStatus::nak:
            return {USBD_STATUS_DEV_NOT_RESPONDING, STATUS_IO_DEVICE_ERROR};
        case usb::UsbStatus::stall:
            return {USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL};
        case usb::UsbStatus::noResponse:
            return {USBD_STATUS_DEV_NOT_RESPONDING, STATUS_IO_DEVICE_ERROR};
        case usb::UsbStatus::detached:
            break;
    }
    return {USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED};
}

// Ends a transfer with the bytes it has moved so far.
TransferStep finishTransfer(Transfer& transfer, Outcome outcome) {
    // Records the outcome in the URB and the IRP but does not complete the IRP; the caller either
    // returns complete to the host controller or, in submitTransfer, completes it itself.
    transfer.urb->UrbHeader.Status = outcome.usbStatus;
    // Only bulk URBs report progress through done; control requests already had their length
    // written by controlTransfer.
    if (transfer.urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER)
        transfer.urb->UrbBulkOrInterruptTransfer.TransferBufferLength =
            static_cast<ULONG>(transfer.done);
    transfer.irp->IoStatus.Status = outcome.status;
    transfer.irp->IoStatus.Information = 0;
    return TransferStep::complete;
}

std::uint8_t* bufferOf(PVOID transferBuffer, MDL* mdl) {
    if (mdl != nullptr)
        return static_cast<std::uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    return static_cast<std::uint8_t*>(transferBuffer);
}

TransferStep controlTransfer(UsbPort& port, Transfer& transfer, const usb::SetupPacket& setup,
                             std::uint8_t* buffer, ULONG* transferLength) {
    // A zero-length request may have no buffer at all.
    if (buffer == nullptr && setup.wLength > 0)
        return finishTransfer(transfer, {USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER});
    const auto result = port.device->control(setup, std::span<std::uint8_t>(buffer, setup.wLength));
    port.noteAnswer(result.status);
    // A NAK completes nothing and leaves the URB length as it was, so the whole request runs again
    // later.
    if (result.status == usb::UsbStatus::nak)
        return TransferStep::retryLater;
    transfer.busyUntil = result.busyUntil;
    *transferLength = static_cast<ULONG>(std::min<std::size_t>(result.transferred, setup.wLength));
    return finishTransfer(transfer, outcomeOf(result.status));
}

TransferStep getDescriptor(UsbPort& port, Transfer& transfer) {
    auto& request = transfer.urb->UrbControlDescriptorRequest;
    // wLength is 16 bits: a 70000-byte buffer asks for only 65535, and its TransferBufferLength
    // afterwards holds what came back.
    const ULONG length = std::min<ULONG>(request.TransferBufferLength, 0xFFFF);
    const usb::SetupPacket setup{
        usb::request_type::kStandardDeviceIn, usb::request::getDescriptor,
        static_cast<std::uint16_t>(request.DescriptorType << 8 | request.Index), request.LanguageId,
        static_cast<std::uint16_t>(length)};
    return controlTransfer(port, transfer, setup,
                           bufferOf(request.TransferBuffer, request.TransferBufferMDL),
                           &request.TransferBufferLength);
}

TransferStep vendorRequest(UsbPort& port, Transfer& transfer) {
    auto& request = transfer.urb->UrbControlVendorClassRequest;
    const bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    const ULONG length = std::min<ULONG>(request.TransferBufferLength, 0xFFFF);
    const usb::SetupPacket setup{
        static_cast<std::uint8_t>(usb::request_type::kVendorInterfaceOut |
                                  (in ? usb::request_type::kDirectionIn : 0) |
                                  request.RequestTypeReservedBits),
        request.Request, request.Value, request.Index, static_cast<std::uint16_t>(length)};
    return controlTransfer(port, transfer, setup,
                           bufferOf(request.TransferBuffer, request.TransferBufferMDL),
                           &request.TransferBufferLength);
}

// Fills the pipe records of one interface from the endpoint descriptors that follow it.
bool describePipes(UsbPort& port, USB_CONFIGURATION_DESCRIPTOR* configuration,
                   USBD_INTERFACE_INFORMATION* information) {
    USB_INTERFACE_DESCRIPTOR* descriptor = USBD_ParseConfigurationDescriptor(
        configuration, information->InterfaceNumber, information->AlternateSetting);
    // Fails unless the interface exists and the record asks for exactly as many pipes as it has
    // endpoints.
    if (descriptor == nullptr || descriptor->bNumEndpoints != information->NumberOfPipes)
        return false;
    information->Class = descriptor->bInterfaceClass;
    information->SubClass = descriptor->bInterfaceSubClass;
    information->Protocol = descriptor->bInterfaceProtocol;
    information->InterfaceHandle = descriptor;
    auto* const end = reinterpret_cast<UCHAR*>(configuration) + configuration->wTotalLength;
    auto* cursor = reinterpret_cast<UCHAR*>(descriptor) + descriptor->bLength;
    USBD_PIPE_INFORMATION* pipes = information->Pipes;
    ULONG found = 0;
    // Each step needs the length and type bytes, a length of at least 2 so the cursor moves
    // forward, and the whole descriptor inside wTotalLength; the scan stops at the next interface
    // descriptor so another interface's endpoints are not taken, and skips other types and
    // endpoint descriptors shorter than 7 bytes.
    while (found < information->NumberOfPipes && cursor + 2 <= end && cursor[0] >= 2 &&
           cursor + cursor[0] <= end) {
        if (cursor[1] == USB_INTERFACE_DESCRIPTOR_TYPE)
            break;
        if (cursor[1] == USB_ENDPOINT_DESCRIPTOR_TYPE &&
            cursor[0] >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            USB_ENDPOINT_DESCRIPTOR endpoint;
            // Copied out because the cursor can sit at any byte offset.
            std::memcpy(&endpoint, cursor, sizeof endpoint);
            auto& pipe = pipes[found++];
            pipe.EndpointAddress = endpoint.bEndpointAddress;
            pipe.MaximumPacketSize = endpoint.wMaxPacketSize;
            pipe.Interval = endpoint.bInterval;
            pipe.PipeType = static_cast<USBD_PIPE_TYPE>(endpoint.bmAttributes & 0x03);
            // Runs under port.mutex, held by selectConfiguration; the handle is the new deque
            // element's address, which later push_back calls keep valid.
            port.pipes.push_back(
                {endpoint.bEndpointAddress, pipe.PipeType, endpoint.wMaxPacketSize});
            pipe.PipeHandle = &port.pipes.back();
            port.validPipes.insert(pipe.PipeHandle);
        }
        cursor += cursor[0];
    }
    // Fewer endpoints than promised before the end or the next interface fails the record.
    return found == information->NumberOfPipes;
}

TransferStep selectConfiguration(UsbPort& port, Transfer& transfer) {
    auto& select = transfer.urb->UrbSelectConfiguration;
    USB_CONFIGURATION_DESCRIPTOR* configuration = select.ConfigurationDescriptor;
    {
        std::lock_guard lock(port.mutex);
        // Cleared first, so a failed selection or a deconfiguration leaves no valid pipe handles.
        port.validPipes.clear();
    }
    std::uint16_t value = 0;
    if (configuration != nullptr) {
        if (configuration->wTotalLength < sizeof *configuration)
            return finishTransfer(transfer,
                                  {USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER});
        std::lock_guard lock(port.mutex);
        auto* record = reinterpret_cast<UCHAR*>(&select.Interface);
        // Records run from Interface up to the length the URB declares; each must hold its own
        // header and its pipes and fit before that end, so a record with NumberOfPipes 3 needs
        // Length of at least interfaceInformationSize(3).
        auto* const end = reinterpret_cast<UCHAR*>(transfer.urb) + select.Hdr.Length;
        while (record + sizeof(USBD_INTERFACE_INFORMATION) <= end) {
            auto* information = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(record);
            if (information->Length < sizeof(USBD_INTERFACE_INFORMATION) ||
                record + information->Length > end ||
                information->Length < interfaceInformationSize(information->NumberOfPipes) ||
                !describePipes(port, configuration, information)) {
                // Pipes already added for earlier good records are dropped too, so a selection
                // takes effect for all its interfaces or none.
                port.validPipes.clear();
                return finishTransfer(transfer,
                                      {USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER});
            }
            record += information->Length;
        }
        // With a null descriptor value stays 0, and SET_CONFIGURATION 0 returns the device to its
        // unconfigured state.
        value = configuration->bConfigurationValue;
        select.ConfigurationHandle = &port;
    }
    const usb::SetupPacket setup{usb::request_type::kStandardDeviceOut,
                                 usb::request::setConfiguration, value, 0, 0};
    const auto result = port.device->control(setup, {});
    port.noteAnswer(result.status);
    // After a NAK the whole function runs again, clearing and rebuilding the pipes, so the records
    // receive new handles.
    if (result.status == usb::UsbStatus::nak)
        return TransferStep::retryLater;
    return finishTransfer(transfer, outcomeOf(result.status));
}

TransferStep resetPipe(UsbPort& port, Transfer& transfer) {
    UCHAR endpoint = 0;
    if (!port.endpointOf(transfer.urb->UrbPipeRequest.PipeHandle, &endpoint))
        return finishTransfer(transfer,
                              {USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER});
    port.device->resetEndpoint(endpoint);
    return finishTransfer(transfer, {USBD_STATUS_SUCCESS, STATUS_SUCCESS});
}

TransferStep bulkTransfer(UsbPort& port, Transfer& transfer) {
    auto& bulk = transfer.urb->UrbBulkOrInterruptTransfer;
    UCHAR endpoint = 0;
    if (!port.endpointOf(bulk.PipeHandle, &endpoint))
        return finishTransfer(transfer,
                              {USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER});
    // Bit 7 of the endpoint address gives the pipe's direction, which must agree with the URB's
    // flag.
    const bool in = (endpoint & usb::request_type::kDirectionIn) != 0;
    const bool flaggedIn = (bulk.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    std::uint8_t* buffer = bufferOf(bulk.TransferBuffer, bulk.TransferBufferMDL);
    const std::size_t length = bulk.TransferBufferLength;
    if (in != flaggedIn || (buffer == nullptr && length > 0))
        return finishTransfer(transfer, {USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER});
    // transfer.done carries over between retries, so each call resumes where the last one stopped.
    const std::size_t remaining = length - transfer.done;
    const auto result =
        in ? port.device->bulkIn(endpoint,
                                 std::span<std::uint8_t>(buffer + transfer.done, remaining))
           : port.device->bulkOut(endpoint,
                                  std::span<const std::uint8_t>(buffer + transfer.done, remaining));
    port.noteAnswer(result.status);
    transfer.done += std::min(result.transferred, remaining);
    transfer.busyUntil = result.busyUntil;
    // A NAK with bytes left waits for another attempt: a 64-byte read that got 32 bytes and a NAK
    // keeps done at 32, and the next call asks for the other 32. A NAK after the buffer is full,
    // or any other answer, ends the transfer.
    if (result.status == usb::UsbStatus::nak && transfer.done < length)
        return TransferStep::retryLater;
    bulk.TransferBufferLength = static_cast<ULONG>(transfer.done);
    // Such a NAK is reported as success, since every byte was moved.
    const auto status = result.status == usb::UsbStatus::nak ? usb::UsbStatus::ok : result.status;
    return finishTransfer(transfer, outcomeOf(status));
}

// Why the port cannot carry a transfer to its device now, if it cannot.
std::optional<Outcome> refusal(UsbPort& port) {
    // The order decides the reason: an unplugged port reports DEVICE_GONE even when also stopped,
    // and the enabledNow call may revive an error-disabled port on the way.
    if (!port.connected.load())
        return Outcome{USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED};
    if (!port.enabledNow())
        return Outcome{USBD_STATUS_DEV_NOT_RESPONDING, STATUS_IO_DEVICE_ERROR};
    if (!port.started.load())
        return Outcome{USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_DEVICE_STATE};
    return std::nullopt;
}

TransferStep execute(UsbPort& port, Transfer& transfer) {
    // Checked again when the controller runs the transfer, since the port can be unplugged,
    // disabled or stopped while it waits.
    if (const auto refused = refusal(port))
        return finishTransfer(transfer, *refused);
    // A suspended device (D1 to D3) answers nothing until it is powered up again.
    if (port.power.load() != PowerDeviceD0)
        return finishTransfer(transfer, {USBD_STATUS_DEV_NOT_RESPONDING, STATUS_DEVICE_NOT_READY});
    switch (transfer.urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
            return getDescriptor(port, transfer);
        case URB_FUNCTION_VENDOR_INTERFACE:
            return vendorRequest(port, transfer);
        case URB_FUNCTION_SELECT_CONFIGURATION:
            return selectConfiguration(port, transfer);
        case URB_FUNCTION_RESET_PIPE:
            return resetPipe(port, transfer);
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            return bulkTransfer(port, transfer);
        default:
            return finishTransfer(transfer,
                                  {USBD_STATUS_INVALID_URB_FUNCTION, STATUS_INVALID_PARAMETER});
    }
}

// A transfer that the port refuses fails at once; the others go to the host controller.
NTSTATUS submitTransfer(UsbPort& port, IRP* irp, URB* urb, UCHAR endpoint) {
    if (const auto refused = refusal(port)) {
        Transfer transfer{irp, urb};
        // finishTransfer fills the URB status and IRP fields; completeWith then completes the IRP
        // with Information 0.
        finishTransfer(transfer, *refused);
        return completeWith(irp, refused->status);
    }
    return port.controller->submit(irp, urb, endpoint);
}

NTSTATUS submitUrb(UsbPort& port, IRP* irp, URB* urb) {
    if (urb == nullptr)
        return completeWith(irp, STATUS_INVALID_PARAMETER);
    switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        // Both variants keep PipeHandle right after the header, so reading it through
        // UrbPipeRequest works for bulk URBs too.
        case URB_FUNCTION_ABORT_PIPE: {
            UCHAR endpoint = 0;
            if (!port.endpointOf(urb->UrbPipeRequest.PipeHandle, &endpoint)) {
                urb->UrbHeader.Status = USBD_STATUS_INVALID_PIPE_HANDLE;
                return completeWith(irp, STATUS_INVALID_PARAMETER);
            }
            // Aborting goes straight to the controller with the pipe's endpoint, without the
            // refusal checks.
            if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
                urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
                return port.controller->abort(irp, endpoint);
            }
            return submitTransfer(port, irp, urb, endpoint);
        }
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_SELECT_CONFIGURATION:
        case URB_FUNCTION_RESET_PIPE:
            // Endpoint 0 is the default control pipe, used for every request that names no pipe.
            return submitTransfer(port, irp, urb, 0);
        default:
            urb->UrbHeader.Status = USBD_STATUS_INVALID_URB_FUNCTION;
            return completeWith(irp, STATUS_INVALID_PARAMETER);
    }
}

NTSTATUS busInternalControl(DEVICE_OBJECT* device, IRP* irp) {
    UsbPort* port = portOf(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_INTERNAL_USB_SUBMIT_URB:
            // With METHOD_NEITHER, Argument1 carries the caller's URB pointer.
            return submitUrb(*port, irp, static_cast<URB*>(stack->Parameters.Others.Argument1));
        case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
            auto* status = static_cast<ULONG*>(stack->Parameters.Others.Argument1);
            if (status == nullptr)
                return completeWith(irp, STATUS_INVALID_PARAMETER);
            *status = !port->connected.load() ? 0
                      : port->enabledNow()    ? USBD_PORT_CONNECTED | USBD_PORT_ENABLED
                                              : USBD_PORT_CONNECTED;
            return completeWith(irp, STATUS_SUCCESS);
        }
        case IOCTL_INTERNAL_USB_RESET_PORT:
            if (!port->connected.load())
                return completeWith(irp, STATUS_DEVICE_NOT_CONNECTED);
            // Re-enables the port whatever disabled it, a removal included, as long as the device
            // is connected.
            port->device->portReset();
            port->disabledByError.store(false);
            port->enabled.store(true);
            return completeWith(irp, STATUS_SUCCESS);
        default:
            return completeWith(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS busPnp(DEVICE_OBJECT* device, IRP* irp) {
    UsbPort* port = portOf(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_QUERY_CAPABILITIES: {
            DEVICE_CAPABILITIES* capabilities = stack->Parameters.DeviceCapabilities.Capabilities;
            // Only a version 1 capabilities block at least the size of DEVICE_CAPABILITIES is
            // filled.
            if (capabilities == nullptr || capabilities->Size < sizeof(DEVICE_CAPABILITIES) ||
                capabilities->Version != 1)
                return completeWith(irp, STATUS_INVALID_PARAMETER);
            for (int state = 0; state < PowerSystemMaximum; ++state)
                capabilities->DeviceState[state] =
                    port->capabilities.deviceStates[static_cast<std::size_t>(state)];
            capabilities->SystemWake = port->capabilities.systemWake;
            capabilities->DeviceWake = port->capabilities.deviceWake;
            capabilities->Removable = 1;
            capabilities->Address = 1;
            capabilities->UINumber = 1;
            return completeWith(irp, STATUS_SUCCESS);
        }
        case IRP_MN_START_DEVICE:
            port->started.store(true);
            return completeWith(irp, STATUS_SUCCESS);
        case IRP_MN_STOP_DEVICE:
            port->started.store(false);
            return completeWith(irp, STATUS_SUCCESS);
        case IRP_MN_REMOVE_DEVICE:
            // The port is disabled and the device back in its default state; what is still
            // queued for it fails.
            port->started.store(false);
            port->disabledByError.store(false);
            // exchange makes the reset happen only if the port was still enabled, so repeated
            // removals reset the device once.
            if (port->enabled.exchange(false))
                port->device->portReset();
            port->controller->detach();
            return completeWith(irp, STATUS_SUCCESS);
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
            return completeWith(irp, STATUS_SUCCESS);
        default: {
            // A bus leaves requests it does not handle as they are.
            const NTSTATUS status = irp->IoStatus.Status;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return status;
        }
    }
}

NTSTATUS busPower(DEVICE_OBJECT* device, IRP* irp) {
    UsbPort* port = portOf(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // Called before any power IRP is handled, whichever branch completes it.
    PoStartNextPowerIrp(irp);
    switch (stack->MinorFunction) {
        case IRP_MN_SET_POWER:
            // System power requests succeed without changing the port's state.
            if (stack->Parameters.Power.Type == DevicePowerState)
                port->power.store(stack->Parameters.Power.State.DeviceState);
            return completeWith(irp, STATUS_SUCCESS);
        case IRP_MN_QUERY_POWER:
            return completeWith(irp, STATUS_SUCCESS);
        case IRP_MN_WAIT_WAKE:
            // Completes at once, without waiting for a wake event; success only says that the port
            // has a wake state.
            return completeWith(irp, port->capabilities.deviceWake != PowerDeviceUnspecified
                                         ? STATUS_SUCCESS
                                         : STATUS_NOT_SUPPORTED);
        default: {
            const NTSTATUS status = irp->IoStatus.Status;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return status;
        }
    }
}

// Completes with whatever status the IRP already carries.
NTSTATUS busCompleteUnchanged(DEVICE_OBJECT*, IRP* irp) {
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

DRIVER_OBJECT* busDriver() {
    // Built once on first use and shared by every port's device object.
    static DRIVER_OBJECT driver = [] {
        DRIVER_OBJECT object{};
        object.MajorFunction[IRP_MJ_PNP] = busPnp;
        object.MajorFunction[IRP_MJ_POWER] = busPower;
        object.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = busInternalControl;
        object.MajorFunction[IRP_MJ_SYSTEM_CONTROL] = busCompleteUnchanged;
        return object;
    }();
    return &driver;
}

bool readDeviceDescriptor(usb::UsbDevice& device, USB_DEVICE_DESCRIPTOR* descriptor) {
    std::array<std::uint8_t, sizeof(USB_DEVICE_DESCRIPTOR)> bytes{};
    const usb::SetupPacket setup{usb::request_type::kStandardDeviceIn, usb::request::getDescriptor,
                                 USB_DEVICE_DESCRIPTOR_TYPE << 8, 0,
                                 static_cast<std::uint16_t>(bytes.size())};
    const auto result = device.control(setup, bytes);
    // Needs all 18 bytes and the device descriptor type; a short or failed read leaves the device
    // without a port.
    if (result.status != usb::UsbStatus::ok || result.transferred < bytes.size())
        return false;
    std::memcpy(descriptor, bytes.data(), bytes.size());
    return descriptor->bDescriptorType == USB_DEVICE_DESCRIPTOR_TYPE;
}

}  // namespace

HostController* hostControllerOf(DEVICE_OBJECT* physicalDevice) {
    UsbPort* port = portOf(physicalDevice);
    return port != nullptr ? port->controller.get() : nullptr;
}

NTSTATUS createUsbPhysicalDevice(std::shared_ptr<usb::UsbDevice> usbDevice,
                                 const std::string& instanceName,
                                 const UsbPortPowerCapabilities& capabilities,
                                 UsbPhysicalDevice* created) {
    USB_DEVICE_DESCRIPTOR descriptor{};
    if (!readDeviceDescriptor(*usbDevice, &descriptor))
        return STATUS_DEVICE_DATA_ERROR;
    DEVICE_OBJECT* device = nullptr;
    // The extension is sized for the one pointer that ties the device object to its UsbPort.
    const NTSTATUS status = IoCreateDevice(busDriver(), sizeof(PortExtension), nullptr,
                                           FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    auto* port = new UsbPort;
    port->device = std::move(usbDevice);
    port->capabilities = capabilities;
    port->controller = std::make_unique<HostController>(
        [port](Transfer& transfer) { return execute(*port, transfer); });
    port->device->setActivityListener(
        [controller = port->controller.get()] { controller->activity(); });
    static_cast<PortExtension*>(device->DeviceExtension)->port = port;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    created->device = device;
    char hardwareId[32];
    // Four lower-case hex digits each: vendor 0x0abc and product 0x1234 give
    // USB\Vid_0abc&Pid_1234, and with bcdDevice 0x0100 the revision id adds &Rev_0100.
    std::snprintf(hardwareId, sizeof hardwareId, "USB\\Vid_%04x&Pid_%04x", descriptor.idVendor,
                  descriptor.idProduct);
    created->hardwareId = hardwareId;
    char revisionId[48];
    std::snprintf(revisionId, sizeof revisionId, "%s&Rev_%04x", hardwareId, descriptor.bcdDevice);
    // The revision-specific id comes first, then the plain one.
    created->hardwareIds = {revisionId, created->hardwareId};
    setDeviceInstanceId(device, created->hardwareId + "\\" + instanceName);
    return STATUS_SUCCESS;
}

void unplugUsbPhysicalDevice(DEVICE_OBJECT* physicalDevice) {
    UsbPort* port = portOf(physicalDevice);
    if (port == nullptr)
        return;
    // Clears connected and enabled but not disabledByError; enabledNow still cannot bring the port
    // back because it checks connected first.
    port->connected.store(false);
    port->enabled.store(false);
    port->controller->detach();
}

void disableUsbPort(DEVICE_OBJECT* physicalDevice) {
    // Only enabled is cleared; unless an earlier error set disabledByError, the port stays off
    // until IOCTL_INTERNAL_USB_RESET_PORT.
    if (UsbPort* port = portOf(physicalDevice))
        port->enabled.store(false);
}

void deleteUsbPhysicalDevice(DEVICE_OBJECT* physicalDevice) {
    UsbPort* port = portOf(physicalDevice);
    if (port == nullptr)
        return;
    // Order matters: the device loses its listener before the controller it calls is destroyed,
    // the controller, whose callback uses port, goes before port is deleted, and the device object
    // goes last.
    forgetPhysicalDevice(physicalDevice);
    port->device->setActivityListener({});
    port->controller.reset();
    delete port;
    IoDeleteDevice(physicalDevice);
}

DEVICE_POWER_STATE usbDevicePowerState(DEVICE_OBJECT* physicalDevice) {
    const UsbPort* port = portOf(physicalDevice);
    // PowerDeviceUnspecified for a device object that has no port.
    return port != nullptr ? port->power.load() : PowerDeviceUnspecified;
}

}  // namespace platform::kernel
