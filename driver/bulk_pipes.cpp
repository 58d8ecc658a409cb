// Bulk pipes: opening and closing pipe handles, reads and writes as single or staged transfers
// of 512-byte pieces, the abort of all pipes and the cancellation of a staged transfer.
#include <array>
#include <cstring>

#include "driver/device_extension.h"

namespace velloc {
namespace {

// Opens a handle on a pipe by the digits of its file name, and moves a read or write either as one
// bulk URB or, above maximumTransferSize, as a staged transfer of 512-byte pieces, each with its
// own request and partial MDL. Transfer chooses the path. A staged transfer publishes its piece
// array, piece count, byte count and first failure in the extension under completionLock.
// PassPiece sends each piece, and PieceDone completes the parent request when the count reaches
// zero. CancelStagedTransfer holds pieces through cancelHolds, so a piece's request and the array
// outlive a completion that races with the cancel. Each request passed down is counted with
// IncrementRequests and uncounted in its completion routine.
constexpr long noPipe = -1;
// PipeNumberOfName returns this for any digit run whose value passes it; for example, 99999 stops
// at 32767.
constexpr long largestPipeNumber = 0x7FFF;

// Builds a zeroed bulk URB over the whole MDL; a null MDL gives length 0. Short transfers are
// accepted, so a read that ends early completes with TransferBufferLength set to the bytes moved,
// and the completion routines report that count.
URB* BuildBulkUrb(const USBD_PIPE_INFORMATION* pipe, MDL* mdl, bool read) {
    auto* urb = AllocateUrb(sizeof(URB_BULK_OR_INTERRUPT_TRANSFER));
    if (urb == nullptr)
        return nullptr;
    auto& bulk = urb->UrbBulkOrInterruptTransfer;
    bulk.Hdr.Length = sizeof(URB_BULK_OR_INTERRUPT_TRANSFER);
    bulk.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    bulk.PipeHandle = pipe->PipeHandle;
    bulk.TransferFlags = USBD_SHORT_TRANSFER_OK | (read ? USBD_TRANSFER_DIRECTION_IN : 0);
    bulk.TransferBufferMDL = mdl;
    bulk.TransferBufferLength = mdl != nullptr ? MmGetMdlByteCount(mdl) : 0;
    return urb;
}

// Points the next stack location at the URB as an internal submit-URB request; this has to happen
// before the request goes to IoCallDriver.
void SetUpSubmit(IO_STACK_LOCATION* next, URB* urb) {
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
}

// A transfer of which a piece timed out in the USB stack, found the device not answering or
// powered down fails with that status and still reports the bytes moved. Other failures of a
// piece (a stall, a cancel) end the transfer early with success and the bytes moved.
bool IsFailure(NTSTATUS status) {
    return status == STATUS_IO_TIMEOUT || status == STATUS_IO_DEVICE_ERROR ||
           status == STATUS_DEVICE_NOT_READY;
}

// Completion of a single transfer. It completes the caller's request itself with the status that
// IsFailure keeps and with the URB's byte count, frees the URB, clears singleTransferBlock and
// drops the count taken in SingleTransfer.
NTSTATUS SingleTransferDone(DEVICE_OBJECT* device, IRP* irp, PVOID context) {
    // Carries the lower driver's pending mark up to this stack location.
    if (irp->PendingReturned != 0)
        IoMarkIrpPending(irp);
    DeviceExtension* extension = extensionOf(device);
    auto* urb = static_cast<URB*>(context);
    extension->singleTransferBlock = nullptr;
    // A stall, for example, reaches the caller as success with the bytes moved, while a time-out
    // keeps its status.
    const NTSTATUS status = IsFailure(irp->IoStatus.Status) ? irp->IoStatus.Status : STATUS_SUCCESS;
    CompleteRequest(irp, status, urb->UrbBulkOrInterruptTransfer.TransferBufferLength);
    ExFreePool(urb);
    DecrementRequests(extension);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// True when any record before the null-device terminator is still held by a cancellation; the walk
// relies on the array ending in a zeroed record.
bool AnyPieceHeld(const StagedPiece* pieces) {
    for (const StagedPiece* piece = pieces; piece->device != nullptr; ++piece)
        if (piece->cancelHolds != 0)
            return true;
    return false;
}

// Ends the transfer's hold on its array of pieces, under the completion lock: the array goes
// now unless a cancellation still holds a piece of it (that cancellation frees it then).
void DetachStagedPieces(DeviceExtension* extension) {
    StagedPiece* pieces = extension->stagedPieces;
    extension->stagedPieces = nullptr;
    extension->stagedTransferRequest = nullptr;
    if (!AnyPieceHeld(pieces))
        ExFreePool(pieces);
    // Wakes a CancelStagedTransfer that waits for the transfer it cancelled to end.
    KeSetEvent(&extension->stagingDoneEvent, IO_NO_INCREMENT, FALSE);
}

// Completion of one piece, run for each request that PassPiece sent. Under completionLock it adds
// the URB's byte count, keeps the first failure, frees the partial MDL and frees the sub-request
// unless a cancellation holds the piece. The piece that takes stagedPieceCount to zero completes
// the parent after the lock is released.
NTSTATUS PieceDone(DEVICE_OBJECT*, IRP* subRequest, PVOID context) {
    auto* piece = static_cast<StagedPiece*>(context);
    DeviceExtension* extension = extensionOf(piece->device);
    IRP* finished = nullptr;
    ULONG finishedBytes = 0;
    NTSTATUS finishedStatus = STATUS_SUCCESS;
    KIRQL irql = 0;
    KeAcquireSpinLock(&extension->completionLock, &irql);
    URB* urb = piece->urb;
    const ULONG moved = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    // Only the first failing piece's status is kept, by completion order. For example, if piece 1
    // times out and piece 3 later reports a device error, the transfer fails with the time-out.
    if (IsFailure(subRequest->IoStatus.Status) && NT_SUCCESS(extension->stagedFailure))
        extension->stagedFailure = subRequest->IoStatus.Status;
    subRequest->IoStatus.Information = moved;
    extension->stagedByteCount += moved;
    IoFreeMdl(piece->partialMdl);
    piece->partialMdl = nullptr;
    piece->urb = nullptr;
    if (piece->cancelHolds != 0) {
        piece->completed = TRUE;  // the cancellation that holds it frees the request
    } else {
        IoFreeIrp(subRequest);
        piece->subRequest = nullptr;
    }
    // StagedTransfer sets the count to all pieces before passing any, so an early piece that
    // completes cannot reach zero while later pieces are still to be passed.
    if (--extension->stagedPieceCount == 0) {
        finished = extension->stagedTransferRequest;
        finishedBytes = extension->stagedByteCount;
        finishedStatus = extension->stagedFailure;
        DetachStagedPieces(extension);
    }
    KeReleaseSpinLock(&extension->completionLock, irql);
    // The URB was detached from its record under the lock, so freeing it after the release touches
    // no shared state.
    ExFreePool(urb);
    if (finished != nullptr)
        CompleteRequest(finished, finishedStatus, finishedBytes);
    DecrementRequests(extension);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the caller's request itself down with one URB; SingleTransferDone completes it and drops
// the count taken here.
NTSTATUS SingleTransfer(DeviceExtension* extension, IRP* irp, USBD_PIPE_INFORMATION* pipe,
                        bool read) {
    URB* urb = BuildBulkUrb(pipe, irp->MdlAddress, read);
    if (urb == nullptr)
        return CompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    // Records the URB under way until SingleTransferDone clears it.
    extension->singleTransferBlock = urb;
    SetUpSubmit(IoGetNextIrpStackLocation(irp), urb);
    IoSetCompletionRoutine(irp, SingleTransferDone, urb, true, true, true);
    IncrementRequests(extension);
    // The completion routine decides the request's status, which may differ from the bus's:
    // the request is pending to the caller even when the bus completes it at once.
    IoMarkIrpPending(irp);
    IoCallDriver(extension->lowerDevice, irp);
    return STATUS_PENDING;
}

// Passes piece k of the staged transfer down and returns the status of passing it; passed tells
// whether it got as far as the lower driver.
NTSTATUS PassPiece(DEVICE_OBJECT* device, DeviceExtension* extension, IRP* irp,
                   USBD_PIPE_INFORMATION* pipe, bool read, ULONG k, ULONG length, bool* passed) {
    *passed = false;
    IRP* subRequest =
        IoAllocateIrp(static_cast<CCHAR>(extension->lowerDevice->StackSize + 1), FALSE);
    auto* const base = static_cast<UCHAR*>(MmGetMdlVirtualAddress(irp->MdlAddress));
    // The MDL is allocated over the whole buffer's range so that IoBuildPartialMdl can map any
    // piece of it; it is allocated only once the sub-request exists.
    MDL* partial =
        subRequest != nullptr ? IoAllocateMdl(base, length, FALSE, FALSE, nullptr) : nullptr;
    URB* urb = nullptr;
    if (partial != nullptr) {
        // Piece k covers bytes from k*512 up to the next 512 or the end. For length 1300, piece 2
        // covers 1024 to 1300, which is 276 bytes.
        const ULONG start = k * pieceSize;
        const ULONG end = start + pieceSize < length ? start + pieceSize : length;
        IoBuildPartialMdl(irp->MdlAddress, partial, base + start, end - start);
        urb = BuildBulkUrb(pipe, partial, read);
    }
    // On an allocation failure, whatever was allocated is freed and passed stays false. The
    // piece's record stays zeroed, so walks of the array stop at it.
    if (urb == nullptr) {
        if (partial != nullptr)
            IoFreeMdl(partial);
        if (subRequest != nullptr)
            IoFreeIrp(subRequest);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    StagedPiece* piece = &extension->stagedPieces[k];
    KIRQL irql = 0;
    // The record is filled under completionLock because CancelStagedTransfer walks the array under
    // that lock while pieces are still being passed.
    KeAcquireSpinLock(&extension->completionLock, &irql);
    *piece = StagedPiece{urb, device, subRequest, partial, 0, FALSE};
    KeReleaseSpinLock(&extension->completionLock, irql);
    SetUpSubmit(IoGetNextIrpStackLocation(subRequest), urb);
    IoSetCompletionRoutine(subRequest, PieceDone, piece, true, true, true);
    // Counted before the call, since PieceDone may run and drop the count before IoCallDriver
    // returns.
    IncrementRequests(extension);
    *passed = true;
    // A failure returned here stops StagedTransfer from passing more pieces, but PieceDone still
    // runs for this one.
    return IoCallDriver(extension->lowerDevice, subRequest);
}

// Passes the pieces in order and stops at the first that fails to pass, or when the device stops
// accepting requests. The caller's request is completed here only when no passed piece is left;
// otherwise PieceDone completes it.
NTSTATUS StagedTransfer(DEVICE_OBJECT* device, DeviceExtension* extension, IRP* irp,
                        USBD_PIPE_INFORMATION* pipe, bool read, ULONG length) {
    // Length 1300 gives (1300 + 511) / 512 = 3 pieces and an array of 4 records, the last left
    // zeroed as the terminator.
    const ULONG pieces = (length + pieceSize - 1) / pieceSize;
    const SIZE_T arrayBytes = (pieces + 1) * sizeof(StagedPiece);
    auto* array =
        static_cast<StagedPiece*>(ExAllocatePoolWithTag(NonPagedPool, arrayBytes, poolTagWdm));
    if (array == nullptr)
        return CompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    std::memset(array, 0, arrayBytes);
    KIRQL irql = 0;
    // Published before the first piece is passed, since PieceDone reads this state under the same
    // lock.
    KeAcquireSpinLock(&extension->completionLock, &irql);
    extension->stagedPieces = array;
    extension->stagedByteCount = 0;
    extension->stagedFailure = STATUS_SUCCESS;
    extension->stagedTransferRequest = irp;
    extension->stagedPieceCount = pieces;
    KeReleaseSpinLock(&extension->completionLock, irql);

    NTSTATUS status = STATUS_SUCCESS;
    ULONG passed = 0;
    while (passed < pieces) {
        if (!CanAcceptRequests(extension)) {
            status = STATUS_DELETE_PENDING;
            break;
        }
        bool wasPassed = false;
        status = PassPiece(device, extension, irp, pipe, read, passed, length, &wasPassed);
        if (wasPassed)
            ++passed;
        if (!NT_SUCCESS(status))
            break;
    }
    // After a failed pass the pipe is reset, and the port too if the pipe reset fails; both are
    // skipped once the device no longer accepts requests.
    if (!NT_SUCCESS(status) && CanAcceptRequests(extension) &&
        !NT_SUCCESS(ResetPipe(extension, pipe)))
        ResetDevice(extension);

    // Pieces that were never passed down will not complete: take them off the count, and finish
    // the transfer here when the passed ones have all completed already.
    KeAcquireSpinLock(&extension->completionLock, &irql);
    extension->stagedPieceCount -= pieces - passed;
    const bool nothingLeft =
        extension->stagedTransferRequest == irp && extension->stagedPieceCount == 0;
    const ULONG moved = extension->stagedByteCount;
    const NTSTATUS failure = extension->stagedFailure;
    if (nothingLeft)
        DetachStagedPieces(extension);
    // DetachStagedPieces, whether it ran here or in PieceDone, leaves stagedTransferRequest null.
    // The request is marked pending only while pieces are still out, and under the lock, so no
    // PieceDone can complete it first.
    const bool stillRunning = extension->stagedTransferRequest == irp;
    if (stillRunning)
        IoMarkIrpPending(irp);
    KeReleaseSpinLock(&extension->completionLock, irql);
    if (nothingLeft)
        return CompleteRequest(irp, passed == 0 ? status : failure, passed == 0 ? 0 : moved);
    // STATUS_SUCCESS here means PieceDone has already completed the request.
    return stillRunning ? STATUS_PENDING : STATUS_SUCCESS;
}

// Requests of at most maximumTransferSize bytes go as one transfer, larger ones up to
// largestTransfer go staged, and longer ones fail. A request without an MDL has length 0 and goes
// as a single transfer with no buffer.
NTSTATUS Transfer(DEVICE_OBJECT* device, IRP* irp, bool read) {
    DeviceExtension* extension = extensionOf(device);
    irp->IoStatus.Information = 0;
    if (!CanAcceptRequests(extension))
        return CompleteRequest(irp, STATUS_DELETE_PENDING, 0);
    const ULONG length = irp->MdlAddress != nullptr ? MmGetMdlByteCount(irp->MdlAddress) : 0;
    USBD_PIPE_INFORMATION* pipe = PipeOfHandle(extension, irp);
    if (pipe == nullptr)
        return CompleteRequest(irp, STATUS_INVALID_HANDLE, 0);
    PowerUpForTransfer(device);
    if (length <= extension->maximumTransferSize)
        return SingleTransfer(extension, irp, pipe, read);
    if (length > largestTransfer)
        return CompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
    return StagedTransfer(device, extension, irp, pipe, read, length);
}

}  // namespace

// Reads the last run of decimal digits in the name and never looks at its first character. For
// example, \P12 gives 12, while a name whose only digit is its first character gives noPipe.
long PipeNumberOfName(const UNICODE_STRING& name) {
    const USHORT characters = name.Length / sizeof(WCHAR);
    USHORT end = characters;
    // Steps back over trailing non-digits; end stops at 1 at the latest.
    while (end > 1 && !(name.Buffer[end - 1] >= u'0' && name.Buffer[end - 1] <= u'9'))
        --end;
    if (end <= 1)
        return noPipe;
    USHORT start = end;
    while (start > 1 && name.Buffer[start - 1] >= u'0' && name.Buffer[start - 1] <= u'9')
        --start;
    long number = 0;
    for (USHORT i = start; i < end; ++i) {
        number = number * 10 + (name.Buffer[i] - u'0');
        // Clamps on the way: for 99999 the value passes 32767 at the fifth digit, and 32767 is
        // returned.
        if (number > largestPipeNumber)
            return largestPipeNumber;
    }
    return number;
}

// DispatchCreate stores number + 1 in FsContext, so a null FsContext means a handle without a
// pipe. A number at or past NumberOfPipes also gives null.
USBD_PIPE_INFORMATION* PipeOfHandle(DeviceExtension* extension, IRP* irp) {
    const FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    USBD_INTERFACE_INFORMATION* information = extension->interfaceInformation;
    if (file == nullptr || file->FsContext == nullptr || information == nullptr)
        return nullptr;
    const auto number = reinterpret_cast<ULONG_PTR>(file->FsContext) - 1;
    if (number >= information->NumberOfPipes)
        return nullptr;
    USBD_PIPE_INFORMATION* pipes = information->Pipes;
    return &pipes[number];
}

// An empty file name opens the device without a pipe. A name whose digits give a number below
// NumberOfPipes opens that pipe and marks it open, and any other name fails.
NTSTATUS DispatchCreate(DEVICE_OBJECT* device, IRP* irp) {
    DeviceExtension* extension = extensionOf(device);
    IncrementRequests(extension);
    NTSTATUS status = STATUS_SUCCESS;
    FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (!CanAcceptRequests(extension)) {
        status = STATUS_DELETE_PENDING;
    } else if (file == nullptr) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        // The handle refers to its pipe by number + 1, so that 0 means "no pipe".
        file->FsContext = nullptr;
        if (file->FileName.Length > 0) {
            const long number = PipeNumberOfName(file->FileName);
            const USBD_INTERFACE_INFORMATION* information = extension->interfaceInformation;
            if (number == noPipe || information == nullptr ||
                static_cast<ULONG>(number) >= information->NumberOfPipes) {
                status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                file->FsContext = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(number) + 1);
                MarkPipeOpen(extension, static_cast<ULONG>(number));
                // Called with false on each pipe open; DispatchClose calls it with true.
                SelfSuspendOrActivate(device, false);
            }
        }
    }
    CompleteRequest(irp, status, 0);
    DecrementRequests(extension);
    return status;
}

// For a handle with a pipe, the pipe number is read again from the file name and marked closed.
// MarkPipeClosed counts that once even after AbortPipes has closed the pipe. The close always
// succeeds.
NTSTATUS DispatchClose(DEVICE_OBJECT* device, IRP* irp) {
    DeviceExtension* extension = extensionOf(device);
    IncrementRequests(extension);
    const FILE_OBJECT* file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    if (file != nullptr && file->FsContext != nullptr &&
        extension->interfaceInformation != nullptr) {
        const long number = PipeNumberOfName(file->FileName);
        if (number != noPipe &&
            static_cast<ULONG>(number) < extension->interfaceInformation->NumberOfPipes)
            MarkPipeClosed(extension, static_cast<ULONG>(number));
    }
    DecrementRequests(extension);
    CompleteRequest(irp, STATUS_SUCCESS, 0);
    SelfSuspendOrActivate(device, true);
    return STATUS_SUCCESS;
}

NTSTATUS DispatchRead(DEVICE_OBJECT* device, IRP* irp) {
    return Transfer(device, irp, true);
}

NTSTATUS DispatchWrite(DEVICE_OBJECT* device, IRP* irp) {
    return Transfer(device, irp, false);
}

// Sends a synchronous abort URB to each open pipe and marks it closed. It returns at the first
// allocation or abort failure, which leaves later pipes open. With no interface or no open flags
// there is nothing to abort.
NTSTATUS AbortPipes(DeviceExtension* extension) {
    USBD_INTERFACE_INFORMATION* information = extension->interfaceInformation;
    if (information == nullptr || extension->pipeOpenFlags == nullptr)
        return STATUS_SUCCESS;
    USBD_PIPE_INFORMATION* pipes = information->Pipes;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < information->NumberOfPipes; ++i) {
        if (!IsPipeOpen(extension, i))
            continue;
        auto* urb = AllocateUrb(sizeof(URB_PIPE_REQUEST));
        if (urb == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        urb->UrbPipeRequest.Hdr.Length = sizeof(URB_PIPE_REQUEST);
        urb->UrbPipeRequest.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
        urb->UrbPipeRequest.PipeHandle = pipes[i].PipeHandle;
        status = CallUsbSync(extension, urb);
        ExFreePool(urb);
        if (!NT_SUCCESS(status))
            return status;
        MarkPipeClosed(extension, i);
    }
    return status;
}

// Cancels the pieces of the staged transfer still under way and returns how many were cancelled.
// It stops at the first piece that IoCancelIrp cannot cancel.
UCHAR CancelStagedTransfer(DeviceExtension* extension) {
    ULONG cancelled = 0;
    bool lastCancelled = false;
    KIRQL irql = 0;
    // The pieces still under way are held under the completion lock and cancelled after it is
    // released: a lower driver may complete a piece from its cancel routine, and the completion
    // routine takes that lock. A held piece keeps its request and the array until released.
    std::array<StagedPiece*, largestTransfer / pieceSize> held{};
    std::size_t heldCount = 0;
    KeAcquireSpinLock(&extension->completionLock, &irql);
    StagedPiece* const pieces = extension->stagedPieces;
    if (pieces != nullptr) {
        for (StagedPiece* piece = pieces; piece->device != nullptr; ++piece) {
            if (piece->subRequest == nullptr || piece->completed != FALSE)
                continue;  // this piece has completed already
            ++piece->cancelHolds;
            held[heldCount++] = piece;
        }
    }
    KeReleaseSpinLock(&extension->completionLock, irql);
    if (heldCount == 0)
        return 0;

    for (std::size_t i = 0; i < heldCount; ++i) {
        lastCancelled = IoCancelIrp(held[i]->subRequest) != 0;
        if (!lastCancelled)
            break;
        ++cancelled;
    }

    KeAcquireSpinLock(&extension->completionLock, &irql);
    for (std::size_t i = 0; i < heldCount; ++i) {
        StagedPiece* piece = held[i];
        // The last hold on a piece that completed while held frees the request that PieceDone
        // left.
        if (--piece->cancelHolds == 0 && piece->completed != FALSE) {
            IoFreeIrp(piece->subRequest);
            piece->subRequest = nullptr;
        }
    }
    const bool stillHeld = AnyPieceHeld(pieces);
    // A transfer that ended while held left its array to the holds.
    if (pieces != extension->stagedPieces && !stillHeld)
        ExFreePool(pieces);
    KeReleaseSpinLock(&extension->completionLock, irql);
    // Waits only when every held piece was cancelled; DetachStagedPieces sets stagingDoneEvent
    // when the transfer ends.
    if (cancelled > 0 && lastCancelled)
        KeWaitForSingleObject(&extension->stagingDoneEvent, Executive, KernelMode, FALSE, nullptr);
    // At most 128, so the count fits a UCHAR.
    return static_cast<UCHAR>(cancelled);
}

}  // namespace velloc
