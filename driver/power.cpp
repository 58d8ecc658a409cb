// Power: system and device set-power requests, wait-wake, and the idle policy that powers the
// device down while no pipe is open.
#include "driver/device_extension.h"

namespace velloc {
namespace {

NTSTATUS PassPowerDown(DeviceExtension* extension, IRP* irp) {
    // Releases the next power request before this one goes down through PoCallDriver.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(extension->lowerDevice, irp);
}

// The device request that a held system request waited for has completed: pass the system
// request on. The context is this driver's device; the first argument is the bus's.
void DevicePowerForSystemDone(DEVICE_OBJECT*, UCHAR, POWER_STATE, PVOID context, IO_STATUS_BLOCK*) {
    // The held request goes down with its stack location copied, and the count DispatchPower took
    // for it ends only here. The device request's own status is not looked at.
    DeviceExtension* extension = extensionOf(static_cast<DEVICE_OBJECT*>(context));
    IRP* systemRequest = extension->pendingSystemPowerRequest;
    extension->pendingSystemPowerRequest = nullptr;
    PoStartNextPowerIrp(systemRequest);
    IoCopyCurrentIrpStackLocationToNext(systemRequest);
    PoCallDriver(extension->lowerDevice, systemRequest);
    DecrementRequests(extension);
}

NTSTATUS PoweredUp(DEVICE_OBJECT* device, IRP* irp, PVOID) {
    // D0 is recorded only once the lower drivers have powered the device up; the count
    // SetDevicePower left open ends here.
    if (irp->PendingReturned != 0)
        IoMarkIrpPending(irp);
    DeviceExtension* extension = extensionOf(device);
    extension->currentPowerState = PowerDeviceD0;
    DecrementRequests(extension);
    return STATUS_SUCCESS;
}

void SelfPowerDone(DEVICE_OBJECT*, UCHAR, POWER_STATE state, PVOID context, IO_STATUS_BLOCK*) {
    DeviceExtension* extension = extensionOf(static_cast<DEVICE_OBJECT*>(context));
    // Only states below powerDownLevel wake RequestSelfPower's waiter: with powerDownLevel D2, a
    // D0 completion sets the event and a D2 one does not. RequestSelfPower's count ends either
    // way.
    if (state.DeviceState < extension->powerDownLevel)
        KeSetEvent(&extension->selfPowerEvent, IO_NO_INCREMENT, FALSE);
    DecrementRequests(extension);
}

DEVICE_POWER_STATE DeviceStateForSystem(const DeviceExtension* extension,
                                        SYSTEM_POWER_STATE system) {
    if (system == PowerSystemWorking)
        return PowerDeviceD0;
    // When armed for wake, a system state within the table's range takes the capabilities'
    // mapping, so S3 mapped to D2 gives D2. Every other case gives D3.
    if (extension->armedForWake != 0 && system > PowerSystemUnspecified &&
        system < PowerSystemMaximum)
        return extension->capabilities.DeviceState[system];
    return PowerDeviceD3;
}

NTSTATUS SetSystemPower(DEVICE_OBJECT* device, DeviceExtension* extension, IRP* irp) {
    const SYSTEM_POWER_STATE system =
        IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.SystemState;
    const DEVICE_POWER_STATE target = DeviceStateForSystem(extension, system);
    if (target == extension->currentPowerState) {
        const NTSTATUS status = PassPowerDown(extension, irp);
        DecrementRequests(extension);
        return status;
    }
    // Held until the device request completes; its completion passes it on and ends its count.
    IoMarkIrpPending(irp);
    // Recorded before PoRequestPowerIrp, whose callback may run before the call returns. If no
    // device request can be made, the system request goes down at once and its count ends.
    // STATUS_PENDING is still returned, because the request was marked pending.
    extension->pendingSystemPowerRequest = irp;
    POWER_STATE state{};
    state.DeviceState = target;
    const NTSTATUS status = PoRequestPowerIrp(extension->physicalDevice, IRP_MN_SET_POWER, state,
                                              DevicePowerForSystemDone, device, nullptr);
    if (!NT_SUCCESS(status)) {
        extension->pendingSystemPowerRequest = nullptr;
        PoStartNextPowerIrp(irp);
        IoCopyCurrentIrpStackLocationToNext(irp);
        PoCallDriver(extension->lowerDevice, irp);
        DecrementRequests(extension);
    }
    return STATUS_PENDING;
}

NTSTATUS SetDevicePower(DeviceExtension* extension, IRP* irp) {
    const DEVICE_POWER_STATE state =
        IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.DeviceState;
    // Lower states are recorded before the request goes down, and only D1 to D3 are recorded. D0
    // waits for PoweredUp, which also ends this request's count.
    if (state != PowerDeviceD0) {
        if (state >= PowerDeviceD1 && state <= PowerDeviceD3)
            extension->currentPowerState = state;
        const NTSTATUS status = PassPowerDown(extension, irp);
        DecrementRequests(extension);
        return status;
    }
    PoStartNextPowerIrp(irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, PoweredUp, nullptr, true, true, true);
    return PoCallDriver(extension->lowerDevice, irp);
}

NTSTATUS WaitWake(DEVICE_OBJECT* device, DeviceExtension* extension, IRP* irp) {
    // powerDownLevel takes DeviceWake even when the wait is refused.
    extension->powerDownLevel = extension->capabilities.DeviceWake;
    // Refused in D0 or when the current state is shallower than DeviceWake: with DeviceWake D2, D1
    // is refused while D2 and D3 arm the wait.
    if (extension->currentPowerState == PowerDeviceD0 ||
        extension->capabilities.DeviceWake > extension->currentPowerState) {
        PoStartNextPowerIrp(irp);
        const NTSTATUS status = CompleteRequest(irp, STATUS_INVALID_DEVICE_STATE, 0);
        DecrementRequests(extension);
        return status;
    }
    extension->armedForWake = TRUE;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PoStartNextPowerIrp(irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalEventOnCompletion, &done, true, true, true);
    PoCallDriver(extension->lowerDevice, irp);
    // Blocks until the lower drivers complete the wait-wake request. Only then is activation asked
    // for, the flag cleared and the request completed with their status.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    SelfSuspendOrActivate(device, false);
    extension->armedForWake = FALSE;
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    DecrementRequests(extension);
    return status;
}

}  // namespace

NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp) {
    DeviceExtension* extension = extensionOf(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // Each path ends this count, either directly or in PoweredUp or DevicePowerForSystemDone after
    // this returns.
    IncrementRequests(extension);
    switch (stack->MinorFunction) {
        case IRP_MN_SET_POWER:
            if (stack->Parameters.Power.Type == SystemPowerState)
                return SetSystemPower(device, extension, irp);
            return SetDevicePower(extension, irp);
        case IRP_MN_WAIT_WAKE:
            return WaitWake(device, extension, irp);
        default: {
            const NTSTATUS status = PassPowerDown(extension, irp);
            DecrementRequests(extension);
            return status;
        }
    }
}

namespace {

// Asks the power manager for a device power request of this driver's own; an activation waits
// until the device is up.
NTSTATUS RequestSelfPower(DEVICE_OBJECT* device, DeviceExtension* extension,
                          DEVICE_POWER_STATE target) {
    // Keeps PowerUpForTransfer and SelfSuspendOrActivate from asking again while this runs. The
    // flag is cleared on return, even if a suspend is still in flight.
    extension->selfPowerRequestPending = TRUE;
    IncrementRequests(extension);  // given up when the request completes
    POWER_STATE state{};
    state.DeviceState = target;
    const NTSTATUS status = PoRequestPowerIrp(extension->physicalDevice, IRP_MN_SET_POWER, state,
                                              SelfPowerDone, device, nullptr);
    // Only a pending activation is waited for. A failed request never calls back, so its count is
    // given up here, and a pending status counts as success.
    if (status == STATUS_PENDING && target < extension->powerDownLevel)
        KeWaitForSingleObject(&extension->selfPowerEvent, Executive, KernelMode, FALSE, nullptr);
    else if (!NT_SUCCESS(status))
        DecrementRequests(extension);
    extension->selfPowerRequestPending = FALSE;
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

}  // namespace

NTSTATUS PowerUpForTransfer(DEVICE_OBJECT* device) {
    DeviceExtension* extension = extensionOf(device);
    const DEVICE_POWER_STATE level = extension->powerDownLevel;
    // With powerDownLevel D2, a current state of D2 asks for D0 and waits. A current state of D3,
    // a pending request, or a level outside D1 to D3 does nothing.
    if (level < PowerDeviceD1 || level > PowerDeviceD3 || extension->currentPowerState != level ||
        extension->pendingSystemPowerRequest != nullptr || extension->selfPowerRequestPending != 0)
        return STATUS_SUCCESS;
    return RequestSelfPower(device, extension, PowerDeviceD0);
}

NTSTATUS SelfSuspendOrActivate(DEVICE_OBJECT* device, bool suspend) {
    DeviceExtension* extension = extensionOf(device);
    if (!CanAcceptRequests(extension))
        return STATUS_DELETE_PENDING;
    if (extension->pendingSystemPowerRequest != nullptr || extension->selfPowerRequestPending != 0)
        return STATUS_SUCCESS;
    const ULONG openPipes = OpenPipeCount(extension);
    // Suspends only when no pipe is open and activates only when one or more are. For example, a
    // suspend with no open pipes, level D3 and current D0 requests D3.
    if (suspend ? openPipes != 0 : openPipes == 0)
        return STATUS_SUCCESS;
    const DEVICE_POWER_STATE level = extension->powerDownLevel;
    if (level == PowerDeviceD0 || level == PowerDeviceUnspecified || level > PowerDeviceD3)
        return STATUS_SUCCESS;
    const DEVICE_POWER_STATE target = suspend ? level : PowerDeviceD0;
    if (extension->currentPowerState == target)
        return STATUS_SUCCESS;
    return RequestSelfPower(device, extension, target);
}

}  // namespace velloc
