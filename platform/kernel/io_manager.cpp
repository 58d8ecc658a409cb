// IRPs: allocation, passing down the stack, completion with completion routines, cancellation.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kernel/irp_block.h"
#include "platform/kernel/spin_mutex.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wdm.h"

namespace platform::kernel {

// Gives back null for a zero or negative stack size and when memory runs out. calloc zeroes the
// block, so the flags, hook, call count and pending checks all start at zero.
IRP* allocateIrp(CCHAR stackSize, const void* caller) {
    if (stackSize <= 0)
        return nullptr;
    const auto count = static_cast<std::size_t>(stackSize);
    // The stack locations follow the block, then one pending-check byte per location.
    void* memory = std::calloc(1, sizeof(IrpBlock) + count * (sizeof(IO_STACK_LOCATION) + 1));
    if (memory == nullptr)
        return nullptr;
    auto* block = static_cast<IrpBlock*>(memory);
    auto* stacks = reinterpret_cast<IO_STACK_LOCATION*>(block + 1);
    IRP* irp = &block->irp;
    irp->StackCount = stackSize;
    // The current location starts one past the last, so there is no current location. For a stack
    // size of 3, CurrentLocation is 4 and CurrentStackLocation is stacks + 3; the first
    // IoCallDriver moves both to location 3, which is stacks[2].
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->CurrentStackLocation = stacks + count;
    irp->IoStatus.Status = STATUS_SUCCESS;
    tracking::irpAllocated(irp, &block->tracking, caller);
    return irp;
}

namespace {

// Freed IRPs wait here a while before their memory goes back, so that a late use of one (a second
// completion, say) meets a request the verifier knows as finished instead of reused memory.
class IrpQuarantine {
public:
    // Holds the newest 256 freed blocks and frees the oldest when a new one arrives. The slots
    // start null, so the first 256 adds free nothing.
    void add(IrpBlock* block) {
        IrpBlock* evicted = nullptr;
        {
            std::lock_guard lock(mutex_);
            evicted = blocks_[next_];
            blocks_[next_] = block;
            next_ = (next_ + 1) % blocks_.size();
        }
        // Freed outside the lock, so the spin lock is held only for the slot swap.
        std::free(evicted);
    }

private:
    SpinMutex mutex_;
    std::array<IrpBlock*, 256> blocks_{};
    std::size_t next_ = 0;
};

IrpQuarantine& quarantine() {
    // Never destroyed: devices are still removed while the process exits.
    static auto* instance = new IrpQuarantine;
    return *instance;
}

constexpr std::uint32_t releasedFlag = 0x80000000U;

// The low 31 bits count dispatch routines now running with the request; releasedFlag marks it
// freed. Whichever of release and the last return comes second hands the block to the quarantine.
std::atomic_ref<std::uint32_t> callsAndReleaseOf(IRP* irp) {
    return std::atomic_ref<std::uint32_t>(blockOf(irp)->callsAndRelease);
}

}  // namespace

void releaseIrp(IRP* irp) {
    if (!tracking::irpFreed(irp, &blockOf(irp)->tracking))
        return;
    // Quarantines at once only if no dispatch routine is running. Otherwise dispatchReturned does
    // it.
    if ((callsAndReleaseOf(irp).fetch_or(releasedFlag) & ~releasedFlag) == 0)
        quarantine().add(blockOf(irp));
}

namespace {

void dispatchStarted(IRP* irp) {
    callsAndReleaseOf(irp).fetch_add(1);
}

void dispatchReturned(IRP* irp) {
    // The old value flag|1 means the request was freed during the last running dispatch. For
    // example, a request completed and freed inside its only dispatch routine holds 0x80000001,
    // and this return moves it to the quarantine.
    if (callsAndReleaseOf(irp).fetch_sub(1) == (releasedFlag | 1))
        quarantine().add(blockOf(irp));
}

}  // namespace
}  // namespace platform::kernel

using namespace platform::kernel;

namespace {

KSPIN_LOCK cancelLock = 0;

// What is known of one stack location's pending protocol: how its dispatch routine returned, and
// whether the location was marked pending when the completion passed it. The two come in either
// order (a request may complete on another thread before its dispatch routine returns), and the
// second one checks that a routine returned STATUS_PENDING exactly when the request was marked.
enum PendingCheck : std::uint8_t {
    returnedPending = 0x1,
    returnedOther = 0x2,
    completedMarked = 0x4,
    completedUnmarked = 0x8,
};

// The pending-check bytes follow the stack array, one per location, indexed by CurrentLocation -
// 1. They always refer to the current location, so callers must read them before moving it.
std::atomic_ref<std::uint8_t> pendingCheckOf(IRP* irp) {
    auto* stacks = reinterpret_cast<IO_STACK_LOCATION*>(blockOf(irp) + 1);
    auto* checks = reinterpret_cast<std::uint8_t*>(stacks + irp->StackCount);
    return std::atomic_ref<std::uint8_t>(checks[irp->CurrentLocation - 1]);
}

void notePending(std::atomic_ref<std::uint8_t> check, PendingCheck fact) {
    // Merges this fact with what the other side may already have recorded, so the check runs on
    // whichever of return and completion comes second.
    const auto known = static_cast<std::uint8_t>(check.fetch_or(fact) | fact);
    const bool returned = (known & (returnedPending | returnedOther)) != 0;
    const bool completed = (known & (completedMarked | completedUnmarked)) != 0;
    if (!returned || !completed)
        return;
    if ((known & returnedPending) != 0 && (known & completedUnmarked) != 0)
        reportViolation("a dispatch routine returned STATUS_PENDING without IoMarkIrpPending");
    else if ((known & returnedOther) != 0 && (known & completedMarked) != 0)
        reportViolation(
            "a dispatch routine called IoMarkIrpPending but did not return "
            "STATUS_PENDING");
}

// Runs a driver routine and checks that it gave back every spin lock it took.
template <typename Call>
auto checkedDriverCall(const char* what, Call call) {
    const int heldBefore = spinLocksHeldByThisThread();
    auto result = call();
    if (spinLocksHeldByThisThread() != heldBefore)
        reportViolation(std::string(what) + " returned with a spin lock held");
    return result;
}

// Stands in for a missing MajorFunction entry; it completes the request itself so the caller still
// sees a completion.
NTSTATUS invalidDeviceRequest(DEVICE_OBJECT*, IRP* irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// The I/O manager's part of a completion, once no driver wants the request back.
void finishRequest(IRP* irp) {
    tracking::irpFinished(&blockOf(irp)->tracking);
    IrpBlock* block = blockOf(irp);
    // Copies back only what the driver reported and the caller asked for: Information 64 with an
    // output length of 16 copies 16 bytes and reports 16.
    if ((block->managerFlags & bufferedOutput) != 0) {
        if (NT_SUCCESS(irp->IoStatus.Status) && irp->UserBuffer != nullptr) {
            const auto length = std::min<ULONG_PTR>(irp->IoStatus.Information, block->outputLength);
            std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, length);
            irp->IoStatus.Information = length;
        }
    }
    // Only buffers this I/O manager allocated are freed here.
    if (irp->AssociatedIrp.SystemBuffer != nullptr && (block->managerFlags & freeAtCompletion) != 0)
        freeCharged(irp->AssociatedIrp.SystemBuffer, "system buffer release");
    if ((block->managerFlags & managerMdl) != 0 && irp->MdlAddress != nullptr) {
        IoFreeMdl(irp->MdlAddress);
        irp->MdlAddress = nullptr;
    }
    // The status block is filled before the event is signalled, so a waiter reads the final
    // status.
    if (irp->UserIosb != nullptr)
        *irp->UserIosb = irp->IoStatus;
    // The event is read before releaseIrp, because the request may not be touched after it is
    // released.
    KEVENT* event = irp->UserEvent;
    if (block->hook != nullptr)
        block->hook(irp, block->hookContext);
    if ((block->managerFlags & freeAtCompletion) != 0)
        releaseIrp(irp);
    if (event != nullptr)
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

}  // namespace

IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    return allocateIrp(stackSize, __builtin_return_address(0));
}

void IoFreeIrp(IRP* irp) {
    if (irp != nullptr)
        releaseIrp(irp);
}

NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    if (irp->CurrentLocation <= 1) {
        reportViolation("IoCallDriver with no stack location left");
        return STATUS_INVALID_PARAMETER;
    }
    // Moves to the callee's location: CurrentLocation 4 becomes 3. At 1 the last location is
    // already in use, which the check above refuses.
    IoSetNextIrpStackLocation(irp);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    stack->DeviceObject = device;
    const auto check = pendingCheckOf(irp);
    // Clears this location's pending record, which may be left from an earlier pass of the same
    // request.
    check.store(0);
    tracking::irpEntered(&blockOf(irp)->tracking, device);
    PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[stack->MajorFunction];
    if (dispatch == nullptr)
        dispatch = invalidDeviceRequest;
    // Counted as running before the call, so a completion and free inside the routine cannot
    // return the memory while this frame still reads the request.
    dispatchStarted(irp);
    const NTSTATUS status =
        checkedDriverCall("a dispatch routine", [&] { return dispatch(device, irp); });
    // The check is read before dispatchReturned, while this frame still holds the request.
    notePending(check, status == STATUS_PENDING ? returnedPending : returnedOther);
    dispatchReturned(irp);
    return status;
}

void IoCompleteRequest(IRP* irp, CCHAR) {
    // The tracker may refuse this completion, for example a second completion of the same request;
    // then nothing here runs.
    if (!tracking::irpCompleting(&blockOf(irp)->tracking))
        return;
    if (irp->IoStatus.Status == STATUS_PENDING)
        reportViolation("a request was completed with STATUS_PENDING");
    // Walks from the location that completed up to the top. Each pass moves CurrentLocation up by
    // one until it passes StackCount.
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
        const bool marked = (stack->Control & SL_PENDING_RETURNED) != 0;
        // Recorded before the skip, while the current location is still the one whose dispatch
        // routine is being checked.
        notePending(pendingCheckOf(irp), marked ? completedMarked : completedUnmarked);
        IoSkipCurrentIrpStackLocation(irp);
        // PendingReturned tells the routine of the location above whether the one below was marked
        // pending.
        irp->PendingReturned = marked ? TRUE : FALSE;
        const NTSTATUS status = irp->IoStatus.Status;
        // A routine runs on success or error according to its flags, and on cancellation when
        // SL_INVOKE_ON_CANCEL is set.
        const bool invoke = stack->CompletionRoutine != nullptr &&
                            ((NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS) != 0) ||
                             (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR) != 0) ||
                             (irp->Cancel != 0 && (stack->Control & SL_INVOKE_ON_CANCEL) != 0));
        const bool hasUpper = irp->CurrentLocation <= irp->StackCount;
        // The routine receives the device of the location above, which the skip has just made
        // current, or null at the top of the stack.
        DEVICE_OBJECT* upper = hasUpper ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
        const PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        void* context = stack->Context;
        // The location is cleared before the routine runs, so sending the request down again from
        // above does not run a stale routine.
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        stack->Control = 0;
        if (invoke) {
            tracking::irpReclaimed(&blockOf(irp)->tracking, upper);
            const NTSTATUS result = checkedDriverCall("a completion routine",
                                                      [&] { return routine(upper, irp, context); });
            // The driver keeps the request and must complete it again later. finishRequest does
            // not run on this pass.
            if (result == STATUS_MORE_PROCESSING_REQUIRED)
                return;
            tracking::irpCompleting(&blockOf(irp)->tracking);
        } else if (irp->PendingReturned != 0 && hasUpper) {
            IoMarkIrpPending(irp);
        }
    }
    finishRequest(irp);
}

PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine) {
    // exchange lets only one side win the routine: a cancel and a driver clearing its routine at
    // the same time cannot both call it.
    return std::atomic_ref<PDRIVER_CANCEL>(irp->CancelRoutine).exchange(routine);
}

void IoAcquireCancelSpinLock(KIRQL* irql) {
    KeAcquireSpinLock(&cancelLock, irql);
}

void IoReleaseCancelSpinLock(KIRQL irql) {
    KeReleaseSpinLock(&cancelLock, irql);
}

BOOLEAN IoCancelIrp(IRP* irp) {
    // The cancel routine may complete the request on this thread, and the completion routines
    // above may take locks of their own: a lock held here can deadlock.
    if (spinLocksHeldByThisThread() != 0)
        reportViolation("IoCancelIrp called with a spin lock held");
    KIRQL irql = 0;
    IoAcquireCancelSpinLock(&irql);
    // Read without the cancel lock by drivers that check for a cancellation on their way.
    std::atomic_ref<BOOLEAN>(irp->Cancel).store(TRUE);
    const PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    // A request with no cancel routine is not cancelable now; it keeps Cancel set, for a driver to
    // notice later.
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The routine releases the cancel lock with this IRQL.
    irp->CancelIrql = irql;
    DEVICE_OBJECT* device = irp->CurrentLocation <= irp->StackCount
                                ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                : nullptr;
    // The cancel routine releases the cancel spin lock.
    const int heldBefore = spinLocksHeldByThisThread();
    routine(device, irp);
    // The cancel routine must drop exactly the cancel lock the caller took, so one fewer lock is
    // expected afterwards.
    if (spinLocksHeldByThisThread() != heldBefore - 1)
        reportViolation("a cancel routine did not release the cancel spin lock exactly once");
    return TRUE;
}

IRP* IoBuildDeviceIoControlRequest(ULONG ioControlCode, DEVICE_OBJECT* device, PVOID inputBuffer,
                                   ULONG inputLength, PVOID outputBuffer, ULONG outputLength,
                                   BOOLEAN internalDeviceIoControl, KEVENT* event,
                                   IO_STATUS_BLOCK* ioStatus) {
    // The caller passes the top device of the stack; its StackSize sets the number of stack
    // locations.
    IRP* irp = allocateIrp(device->StackSize, nullptr);
    if (irp == nullptr)
        return nullptr;
    IrpBlock* block = blockOf(irp);
    block->managerFlags = freeAtCompletion;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction =
        internalDeviceIoControl != 0 ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    // The low two bits of a control code are its transfer method, as CTL_CODE packs them.
    if ((ioControlCode & 3) == METHOD_BUFFERED) {
        // One system buffer serves both ways: input 8 and output 32 allocate 32 bytes, with the
        // first 8 copied from the input.
        const ULONG size = std::max(inputLength, outputLength);
        if (size > 0) {
            void* system = allocateChargedTo(nullptr, size, poolTag('I', 'o', ' ', ' '));
            if (system == nullptr) {
                // The request is still fresh, so releasing it frees its block.
                releaseIrp(irp);
                return nullptr;
            }
            if (inputBuffer != nullptr && inputLength > 0)
                std::memcpy(system, inputBuffer, inputLength);
            irp->AssociatedIrp.SystemBuffer = system;
        }
        // Set even when no buffer was allocated; finishRequest skips the copy when SystemBuffer is
        // null.
        block->managerFlags |= bufferedOutput;
        block->outputLength = outputLength;
    } else {
        // Other methods get the caller's input pointer as it is, with no copy.
        next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
    }
    irp->UserBuffer = outputBuffer;
    irp->UserEvent = event;
    irp->UserIosb = ioStatus;
    irp->RequestorMode = KernelMode;
    return irp;
}

namespace platform::kernel {

IRP* buildManagerRequest(DEVICE_OBJECT* top, KEVENT* event, IO_STATUS_BLOCK* ioStatus) {
    IRP* irp = allocateIrp(top->StackSize, nullptr);
    if (irp == nullptr)
        return nullptr;
    blockOf(irp)->managerFlags = freeAtCompletion;
    // Initialised here, so the caller need not have set up the event.
    KeInitializeEvent(event, NotificationEvent, FALSE);
    irp->UserEvent = event;
    irp->UserIosb = ioStatus;
    // A request that a driver completes without setting a status reports STATUS_NOT_SUPPORTED.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    return irp;
}

NTSTATUS callAndWait(DEVICE_OBJECT* top, IRP* irp, KEVENT* event, IO_STATUS_BLOCK* ioStatus) {
    // IoCallDriver's return value is not used. The wait covers both a request finished at once and
    // one left pending, because finishRequest sets the event either way.
    IoCallDriver(top, irp);
    KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
    return ioStatus->Status;
}

}  // namespace platform::kernel
