// The I/O manager's private frame around every IRP: what it needs to finish a request once the
// last completion routine has run.
#pragma once

#include <cstdint>

#include "platform/kernel/verifier.h"
#include "platform/kernel/wdm.h"

namespace platform::kernel {

enum IrpManagerFlags : ULONG {
    freeAtCompletion = 0x1,  // built by the I/O manager; freed when the request completes
    bufferedOutput = 0x2,    // copy the system buffer back to the caller's output buffer
    managerMdl = 0x4,        // the I/O manager built MdlAddress and frees it
};

using FinalCompletionHook = void (*)(IRP* irp, void* context);

struct IrpBlock {
    TrackedObject tracking;
    ULONG managerFlags;
    ULONG outputLength;
    FinalCompletionHook hook;  // runs when the request completes, before it is freed
    void* hookContext;
    // Dispatch routines running with this request, and whether it was freed meanwhile: the memory
    // goes back only when both are done, so the I/O manager can still look at a request that was
    // completed and freed before its dispatch routine returned.
    std::uint32_t callsAndRelease;
    IRP irp;
};

inline IrpBlock* blockOf(IRP* irp) {
    return reinterpret_cast<IrpBlock*>(reinterpret_cast<char*>(irp) - offsetof(IrpBlock, irp));
}

IRP* allocateIrp(CCHAR stackSize, const void* caller);
void releaseIrp(IRP* irp);

}  // namespace platform::kernel

namespace platform::kernel {

// A request from the I/O manager to the top of a stack: freed at completion, which fills ioStatus
// and signals event.
IRP* buildManagerRequest(DEVICE_OBJECT* top, KEVENT* event, IO_STATUS_BLOCK* ioStatus);
// Sends the request and waits for its completion; returns its final status.
NTSTATUS callAndWait(DEVICE_OBJECT* top, IRP* irp, KEVENT* event, IO_STATUS_BLOCK* ioStatus);

}  // namespace platform::kernel
