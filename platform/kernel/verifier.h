// Checks on drivers in the manner of a driver verifier: pool is accounted by tag and owner, every
// IRP must be completed exactly once, spin locks must be released by the routine that took them,
// and nothing may be left pending when a device is removed or its driver unloaded. A violation is
// recorded (tests fail on any) and the offending call is neutralised where that is possible.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/verifier_report.h"
#include "platform/kernel/wdm.h"

namespace platform::kernel {

// Code of a loaded driver image, so that pool, IRPs and MDLs are charged to the driver whose
// code asked for them.
void registerDriverImage(DRIVER_OBJECT* driver, const void* anyAddressInImage);
void unregisterDriverImage(DRIVER_OBJECT* driver);

std::size_t outstandingPoolBlocks(ULONG tag);
std::size_t outstandingPoolBlocks(const DRIVER_OBJECT* owner);
std::size_t liveIrpCount(const DRIVER_OBJECT* owner);

// Records a violation for every pool block, IRP and MDL the driver still holds and for every
// request still pending in one of its devices; when is "at removal" or "at unload".
void checkDriverReleasedEverything(const DRIVER_OBJECT* driver, const char* when);
// Records a violation for every request still pending in the device.
void checkNothingPendingIn(const DEVICE_OBJECT* device, const char* when);

// Bookkeeping used by the I/O manager. Every tracked object carries its record in front of it,
// so that tracking costs no allocation of its own.
struct TrackedObject {
    TrackedObject* previous;
    TrackedObject* next;
    DRIVER_OBJECT* owner;
    DEVICE_OBJECT* device;  // an IRP's current device, while it is in a driver
    SIZE_T size;
    ULONG tag;
    std::uint32_t magic;
    int state;  // an IRP's state, changed atomically
};

void* allocateChargedTo(const void* caller, SIZE_T size, ULONG tag);
// With an expected tag, a block allocated with another tag is recorded and left allocated: it
// may well be another owner's block.
void freeCharged(void* block, const char* what, std::optional<ULONG> expectedTag = std::nullopt);
int spinLocksHeldByThisThread();

}  // namespace platform::kernel

namespace platform::kernel::tracking {

// IRPs: allocation, the device a request is in, and completion.
void irpAllocated(IRP* irp, TrackedObject* record, const void* caller);
// Returns false (and records a violation) when the IRP is still in a driver.
bool irpFreed(IRP* irp, TrackedObject* record);
void irpEntered(TrackedObject* record, DEVICE_OBJECT* device);
// Returns false (and records a violation) when the IRP was already completed.
bool irpCompleting(TrackedObject* record);
// The request went back to a driver's completion routine that took it over again.
void irpReclaimed(TrackedObject* record, DEVICE_OBJECT* owner);
void irpFinished(TrackedObject* record);

void mdlAllocated(TrackedObject* record, const void* caller);
bool mdlFreed(TrackedObject* record);

}  // namespace platform::kernel::tracking
