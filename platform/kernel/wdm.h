// The kernel services a WDM function driver uses: driver and device objects, IRPs with stack
// locations, MDLs, pool, spin locks, events, and the Plug and Play and power managers. Names and
// semantics follow the Windows Driver Model; layouts are this stand-in's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/guid.h"
#include "platform/kernel/io_control_codes.h"
#include "platform/kernel/ntstatus.h"

// Gives each service C linkage and default visibility, so a driver library resolves it by its
// plain name even when the rest is built with hidden symbols.
#define KERNEL_API extern "C" __attribute__((visibility("default")))

using UCHAR = std::uint8_t;
using CHAR = char;
using CCHAR = std::int8_t;
using CSHORT = std::int16_t;
using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using BOOLEAN = std::uint8_t;
using PVOID = void*;
using WCHAR = char16_t;
using KIRQL = UCHAR;
using KPROCESSOR_MODE = CCHAR;
using KSPIN_LOCK = ULONG_PTR;
using DEVICE_TYPE = ULONG;

// BOOLEAN is a single byte, so these are the byte values 1 and 0 that kernel calls take and
// return.
inline constexpr BOOLEAN TRUE = 1;
inline constexpr BOOLEAN FALSE = 0;

// IRQL levels in rising order; KeAcquireSpinLock hands back the previous level for the matching
// release.
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;

// Processor modes, as in IRP::RequestorMode and the mode argument of KeWaitForSingleObject.
inline constexpr KPROCESSOR_MODE KernelMode = 0;
inline constexpr KPROCESSOR_MODE UserMode = 1;

// The priority boost for IoCompleteRequest that means none.
inline constexpr CCHAR IO_NO_INCREMENT = 0;

// Length counts bytes, not characters: with 2-byte WCHAR, "COM1" has Length 8. MaximumLength is
// Buffer's capacity in bytes.
struct UNICODE_STRING {
    USHORT Length;  // in bytes, without a terminator
    USHORT MaximumLength;
    WCHAR* Buffer;
};

// Status is the request's final status; Information carries a count that goes with it, such as
// bytes transferred.
struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};

// ---- Events -------------------------------------------------------------------------------------

enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };
// The only wait reason offered.
enum KWAIT_REASON { Executive };

// A nonzero SignalState means signalled.
struct KEVENT {
    EVENT_TYPE Type;
    std::int32_t SignalState;
};

// state gives the initial SignalState.
KERNEL_API void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
KERNEL_API LONG KeSetEvent(KEVENT* event, LONG increment, BOOLEAN wait);
// The system time: 100 ns units since 1601-01-01 (UTC).
KERNEL_API void KeQuerySystemTime(LONGLONG* currentTime);
// timeout: null waits for ever; a negative number is a time from now in 100 ns units, a positive
// one a moment of system time (KeQuerySystemTime), 0 does not wait.
KERNEL_API NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                                          BOOLEAN alertable, const LONGLONG* timeout);

// ---- Spin locks and IRQL ------------------------------------------------------------------------

KERNEL_API void KeInitializeSpinLock(KSPIN_LOCK* lock);
// The previous IRQL written to oldIrql has to be passed back to KeReleaseSpinLock, and the release
// is expected in the same routine as the acquire.
KERNEL_API void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
KERNEL_API void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL newIrql);

// ---- Pool ---------------------------------------------------------------------------------------

enum POOL_TYPE { NonPagedPool, PagedPool };

// Blocks are counted both by tag and by the calling driver (outstandingPoolBlocks).
KERNEL_API PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
// Frees without checking the tag, unlike ExFreePoolWithTag.
KERNEL_API void ExFreePool(PVOID block);
// Frees a block allocated with the given tag; a block with another tag is left allocated.
KERNEL_API void ExFreePoolWithTag(PVOID block, ULONG tag);

// Packs the first character into the lowest byte: poolTag('U','S','B','D') is 0x44425355, which
// reads "USBD" in memory on a little-endian machine.
constexpr ULONG poolTag(char a, char b, char c, char d) {
    return static_cast<ULONG>(static_cast<UCHAR>(a)) |
           (static_cast<ULONG>(static_cast<UCHAR>(b)) << 8) |
           (static_cast<ULONG>(static_cast<UCHAR>(c)) << 16) |
           (static_cast<ULONG>(static_cast<UCHAR>(d)) << 24);
}

// ---- Memory descriptor lists --------------------------------------------------------------------

// Describes a buffer by its address; the stand-in has no pages to lock.
struct MDL {
    // Links further MDLs into a chain.
    MDL* Next;
    CSHORT MdlFlags;
    // StartVa and ByteCount describe the buffer; MmGetMdlVirtualAddress and MmGetMdlByteCount
    // return them.
    PVOID StartVa;
    ULONG ByteCount;
    // The address that MmGetSystemAddressForMdlSafe returns.
    PVOID MappedSystemVa;
};

// The MdlFlags bit for an MDL that describes part of another MDL's buffer.
inline constexpr CSHORT MDL_PARTIAL = 0x0010;

// Declared ahead so that IoAllocateMdl can name the request an MDL belongs to.
struct IRP;

// An MDL from here is released with IoFreeMdl; one the driver still holds is reported at removal
// or unload.
KERNEL_API MDL* IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer,
                              BOOLEAN chargeQuota, IRP* irp);
KERNEL_API void IoFreeMdl(MDL* mdl);
// Makes target describe length bytes of source starting at virtualAddress (0: to the end).
KERNEL_API void IoBuildPartialMdl(MDL* source, MDL* target, PVOID virtualAddress, ULONG length);

inline PVOID MmGetMdlVirtualAddress(const MDL* mdl) {
    return mdl->StartVa;
}
inline ULONG MmGetMdlByteCount(const MDL* mdl) {
    return mdl->ByteCount;
}
enum MM_PAGE_PRIORITY { LowPagePriority, NormalPagePriority, HighPagePriority };
// The priority is ignored, and the result is whatever MappedSystemVa holds.
inline PVOID MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY) {
    return mdl->MappedSystemVa;
}

// ---- Driver and device objects ------------------------------------------------------------------

struct DEVICE_OBJECT;
// Declared ahead because driver, device and file objects point at one another.
struct DRIVER_OBJECT;
struct FILE_OBJECT;

using PDRIVER_DISPATCH = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(DRIVER_OBJECT* driver, DEVICE_OBJECT* physicalDevice);
using PDRIVER_UNLOAD = void (*)(DRIVER_OBJECT* driver);
using PDRIVER_INITIALIZE = NTSTATUS (*)(DRIVER_OBJECT* driver, UNICODE_STRING* registryPath);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(DEVICE_OBJECT* device, IRP* irp, PVOID context);
using PDRIVER_CANCEL = void (*)(DEVICE_OBJECT* device, IRP* irp);

// Major function codes index DRIVER_OBJECT::MajorFunction, and a stack location's MajorFunction
// picks the dispatch routine.
inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_READ = 0x03;
inline constexpr UCHAR IRP_MJ_WRITE = 0x04;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
inline constexpr UCHAR IRP_MJ_PNP = 0x1B;
// Equal to IRP_MJ_PNP, the highest code, so the dispatch table has 0x1B + 1 = 28 entries.
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// Minor codes that have meaning only together with IRP_MJ_PNP.
inline constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
inline constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
inline constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
inline constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
inline constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
inline constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
inline constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
inline constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
inline constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

// Power minor codes overlap the PnP ones (0x00 and 0x02 appear in both), so a minor code is read
// only together with its major code.
inline constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
inline constexpr UCHAR IRP_MN_POWER_SEQUENCE = 0x01;
inline constexpr UCHAR IRP_MN_SET_POWER = 0x02;
inline constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

// Bits of DEVICE_OBJECT::Flags; the buffered and direct bits choose whether data reaches the
// driver through AssociatedIrp.SystemBuffer or MdlAddress.
inline constexpr ULONG DO_BUFFERED_IO = 0x00000004;
inline constexpr ULONG DO_DIRECT_IO = 0x00000010;
inline constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
inline constexpr ULONG DO_POWER_PAGABLE = 0x00002000;

inline constexpr DEVICE_TYPE FILE_DEVICE_BUS_EXTENDER = 0x0000002A;
// A characteristic that asks IoCreateDevice to generate the device's name.
inline constexpr ULONG FILE_AUTOGENERATED_DEVICE_NAME = 0x00000080;

// AddDevice is called with each new physical device the driver is to serve.
struct DRIVER_EXTENSION {
    DRIVER_OBJECT* DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
    DEVICE_OBJECT* DeviceObject;  // the driver's devices, linked by NextDevice
    ULONG Flags;
    DRIVER_EXTENSION* DriverExtension;
    UNICODE_STRING DriverName;
    PDRIVER_UNLOAD DriverUnload;
    // Dispatch routines indexed by major function code, IRP_MJ_CREATE through IRP_MJ_PNP.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct DEVICE_OBJECT {
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* NextDevice;
    DEVICE_OBJECT* AttachedDevice;  // the device above this one in its stack
    ULONG Flags;
    ULONG Characteristics;
    // Holds extensionSize bytes of the driver's own per-device state, as requested from
    // IoCreateDevice.
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    // The number of stack locations a request sent to this device needs: one for this device and
    // one for each device beneath it.
    CCHAR StackSize;
};

struct FILE_OBJECT {
    DEVICE_OBJECT* DeviceObject;
    UNICODE_STRING FileName;  // the part of the opened path after the device's name
    // Left to the driver for per-open state.
    PVOID FsContext;
    PVOID FsContext2;
};

// ---- Power --------------------------------------------------------------------------------------

enum SYSTEM_POWER_STATE {
    // The values index DEVICE_CAPABILITIES::DeviceState; PowerSystemMaximum is 7, the number of
    // entries.
    PowerSystemUnspecified,
    PowerSystemWorking,
    PowerSystemSleeping1,
    PowerSystemSleeping2,
    PowerSystemSleeping3,
    PowerSystemHibernate,
    PowerSystemShutdown,
    PowerSystemMaximum
};

// D0 is fully powered and D3 the lowest; a higher number means less power.
enum DEVICE_POWER_STATE {
    PowerDeviceUnspecified,
    PowerDeviceD0,
    PowerDeviceD1,
    PowerDeviceD2,
    PowerDeviceD3,
    PowerDeviceMaximum
};

enum POWER_STATE_TYPE { SystemPowerState, DevicePowerState };

// Only the member named by the accompanying POWER_STATE_TYPE is meaningful.
union POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};

// Carried in Power.ShutdownType of a power request.
enum POWER_ACTION { PowerActionNone, PowerActionSleep, PowerActionShutdown };

// The capabilities a bus reports for a device (64 bytes, version 1).
struct DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    // The sixteen one-bit flags and Reserved fill exactly one ULONG.
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG WakeFromD0 : 1;
    ULONG WakeFromD1 : 1;
    ULONG WakeFromD2 : 1;
    ULONG WakeFromD3 : 1;
    ULONG HardwareDisabled : 1;
    ULONG NonDynamic : 1;
    ULONG Reserved : 16;
    ULONG Address;
    ULONG UINumber;
    // The device state used in each system state, indexed by SYSTEM_POWER_STATE.
    DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
};
// Traced: Size and Version 4, the flag word 4, Address and UINumber 8, seven DeviceState entries
// 28, SystemWake and DeviceWake 8, three latencies 12, which makes 64.
static_assert(sizeof(DEVICE_CAPABILITIES) == 64);

// ---- IRPs ---------------------------------------------------------------------------------------

inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
// Control bits set by IoSetCompletionRoutine that choose which outcomes (cancel, success, error)
// call the completion routine.
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

// Parameters is read through the member that matches MajorFunction, and for PnP and power also
// MinorFunction.
struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG Options;
            USHORT ShareAccess;
        } Create;
        struct {
            ULONG Length;
            LONGLONG ByteOffset;
        } Read;
        struct {
            ULONG Length;
            LONGLONG ByteOffset;
        } Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            // Points at the requester's structure, which the bus fills in.
            DEVICE_CAPABILITIES* Capabilities;
        } DeviceCapabilities;
        struct {
            SYSTEM_POWER_STATE PowerState;
        } WaitWake;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            POWER_ACTION ShutdownType;
        } Power;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    DEVICE_OBJECT* DeviceObject;
    FILE_OBJECT* FileObject;
    // These are written into the location below the driver that sets them, as
    // IoSetCompletionRoutine shows.
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};

// The locations lie below CurrentStackLocation in memory: the lower driver's location is
// CurrentStackLocation - 1, and CurrentLocation moves in step with it.
struct IRP {
    MDL* MdlAddress;
    ULONG Flags;
    union {
        IRP* MasterIrp;
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    // Tells a completion routine that a lower driver returned STATUS_PENDING.
    BOOLEAN PendingReturned;
    CCHAR StackCount;
    CCHAR CurrentLocation;
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    PDRIVER_CANCEL CancelRoutine;  // changed only through IoSetCancelRoutine
    PVOID UserBuffer;
    // Receive the status and the signal of a synchronous request, as IoBuildDeviceIoControlRequest
    // describes.
    IO_STATUS_BLOCK* UserIosb;
    KEVENT* UserEvent;
    IO_STACK_LOCATION* CurrentStackLocation;
    PVOID DriverContext[4];  // free for the driver that currently owns the request
};

inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
    return irp->CurrentStackLocation;
}
// There is no bounds check: the request must have a location to spare below the current one.
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    return irp->CurrentStackLocation - 1;
}
// Moves up one location, so that when the request is sent down, the lower driver reuses this
// driver's location and no completion routine of this driver runs.
inline void IoSkipCurrentIrpStackLocation(IRP* irp) {
    irp->CurrentLocation++;
    irp->CurrentStackLocation++;
}
// Moves down one location without checking the bounds.
inline void IoSetNextIrpStackLocation(IRP* irp) {
    irp->CurrentLocation--;
    irp->CurrentStackLocation--;
}
// The lower location gets the parameters but not the completion routine, context or Control bits;
// copying them would run the upper routine a second time and carry over SL_PENDING_RETURNED.
inline void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
    IO_STACK_LOCATION* current = IoGetCurrentIrpStackLocation(irp);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    *next = *current;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}
// Sets the flag on the current location; a dispatch routine does this before it returns
// STATUS_PENDING.
inline void IoMarkIrpPending(IRP* irp) {
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}
// Overwrites the lower location's routine, context and Control, so it must come after
// IoCopyCurrentIrpStackLocationToNext, which would clear them.
inline void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                                   bool onSuccess, bool onError, bool onCancel) {
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (onSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

KERNEL_API NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp);
// Each request is completed exactly once; a second completion is recorded as a violation.
KERNEL_API void IoCompleteRequest(IRP* irp, CCHAR priorityBoost);
// stackSize is the number of locations the request gets, usually the target device's StackSize.
KERNEL_API IRP* IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
KERNEL_API void IoFreeIrp(IRP* irp);
KERNEL_API BOOLEAN IoCancelIrp(IRP* irp);
// Returns the routine that was set before.
KERNEL_API PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine);
// Writes the IRQL that is to be handed back to IoReleaseCancelSpinLock.
KERNEL_API void IoAcquireCancelSpinLock(KIRQL* irql);
KERNEL_API void IoReleaseCancelSpinLock(KIRQL irql);
// Builds a synchronous device-control request; the I/O manager frees it when it completes, after
// filling ioStatus and signalling event.
KERNEL_API IRP* IoBuildDeviceIoControlRequest(ULONG ioControlCode, DEVICE_OBJECT* device,
                                              PVOID inputBuffer, ULONG inputLength,
                                              PVOID outputBuffer, ULONG outputLength,
                                              BOOLEAN internalDeviceIoControl, KEVENT* event,
                                              IO_STATUS_BLOCK* ioStatus);

// The new device comes back through device, with extensionSize bytes at DeviceExtension.
KERNEL_API NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING* name,
                                   DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                                   DEVICE_OBJECT** device);
KERNEL_API void IoDeleteDevice(DEVICE_OBJECT* device);
// Returns the device that was on top of target's stack, to which source then forwards requests.
KERNEL_API DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
KERNEL_API void IoDetachDevice(DEVICE_OBJECT* target);
KERNEL_API DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device);

// symbolicLinkName receives a new string, which is released with RtlFreeUnicodeString.
KERNEL_API NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physicalDevice, const GUID* classGuid,
                                              UNICODE_STRING* referenceString,
                                              UNICODE_STRING* symbolicLinkName);
KERNEL_API NTSTATUS IoSetDeviceInterfaceState(UNICODE_STRING* symbolicLinkName, BOOLEAN enable);
KERNEL_API void RtlFreeUnicodeString(UNICODE_STRING* string);

// ---- Power manager ------------------------------------------------------------------------------

using PREQUEST_POWER_COMPLETE = void (*)(DEVICE_OBJECT* device, UCHAR minorFunction,
                                         POWER_STATE state, PVOID context,
                                         IO_STATUS_BLOCK* ioStatus);

// completion is called with the minor function and state of the request once it completes; irp may
// receive the request.
KERNEL_API NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* device, UCHAR minorFunction, POWER_STATE state,
                                      PREQUEST_POWER_COMPLETE completion, PVOID context, IRP** irp);
KERNEL_API NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp);
KERNEL_API void PoStartNextPowerIrp(IRP* irp);

// ---- Caller memory ------------------------------------------------------------------------------

// A 32-bit address in the calling process, as a 32-bit process hands it to a driver. The driver
// reaches the memory behind it only through these checked copies, which fail with
// STATUS_ACCESS_VIOLATION unless the whole range lies in memory the caller has made addressable.
KERNEL_API NTSTATUS ProbeAndCopyFromUser(PVOID destination, ULONG userAddress, SIZE_T length);
// A zero length still needs userAddress inside a mapped range or at its end: with 32 bytes mapped
// at 0x10000, address 0x10020 with length 0 succeeds, and 0x10021 fails.
KERNEL_API NTSTATUS ProbeAndCopyToUser(ULONG userAddress, const void* source, SIZE_T length);
