// The power manager's requests: power IRPs asked for by drivers, and their passing down.
#include <memory>

#include "platform/kernel/irp_block.h"
#include "platform/kernel/wdm.h"

using namespace platform::kernel;

namespace {

struct PowerRequest {
    DEVICE_OBJECT* device;
    UCHAR minorFunction;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE completion;
    PVOID context;
};

void powerRequestFinished(IRP* irp, void* context) {
    // Takes ownership of the request made in PoRequestPowerIrp and deletes it on return; the
    // completion routine is optional.
    std::unique_ptr<PowerRequest> request(static_cast<PowerRequest*>(context));
    if (request->completion != nullptr)
        request->completion(request->device, request->minorFunction, request->state,
                            request->context, &irp->IoStatus);
}

}  // namespace

NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* device, UCHAR minorFunction, POWER_STATE state,
                           PREQUEST_POWER_COMPLETE completion, PVOID context, IRP** irpOut) {
    // Only these three minor functions are accepted; nothing is allocated otherwise.
    if (minorFunction != IRP_MN_SET_POWER && minorFunction != IRP_MN_QUERY_POWER &&
        minorFunction != IRP_MN_WAIT_WAKE)
        return STATUS_INVALID_PARAMETER;
    DEVICE_OBJECT* top = IoGetAttachedDevice(device);
    // Sized for the stack above the target device.
    IRP* irp = allocateIrp(top->StackSize, nullptr);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    IrpBlock* block = blockOf(irp);
    // The hook and the freeing both happen when the IRP completes, and the hook owns the new
    // PowerRequest.
    block->managerFlags = freeAtCompletion;
    block->hook = powerRequestFinished;
    block->hookContext = new PowerRequest{device, minorFunction, state, completion, context};
    // The IRP starts as STATUS_NOT_SUPPORTED until a driver sets another status.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = minorFunction;
    if (minorFunction == IRP_MN_WAIT_WAKE) {
        next->Parameters.WaitWake.PowerState = state.SystemState;
    } else {
        next->Parameters.Power.Type = DevicePowerState;
        next->Parameters.Power.State = state;
    }
    // Stored before the call, because the IRP may complete and be freed inside PoCallDriver.
    if (irpOut != nullptr)
        *irpOut = irp;
    PoCallDriver(top, irp);
    // STATUS_PENDING is returned whatever PoCallDriver returns.
    return STATUS_PENDING;
}

NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    return IoCallDriver(device, irp);
}

void PoStartNextPowerIrp(IRP*) {}
