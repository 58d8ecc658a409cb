// Device objects and device stacks.
#include <cstdlib>
#include <mutex>

#include "platform/kernel/device_registry.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wdm.h"

namespace platform::kernel {

// The mutex is recursive because IoAttachDeviceToDeviceStack holds it while calling
// IoGetAttachedDevice, which locks it again.
std::recursive_mutex& deviceTreeMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

}  // namespace platform::kernel

using namespace platform::kernel;

namespace {

// The DEVICE_OBJECT is the first member, so blockOf turns any device made by IoCreateDevice back
// into its block. lower lives outside DEVICE_OBJECT.
struct DeviceBlock {
    DEVICE_OBJECT device;
    DEVICE_OBJECT* lower;  // what the device is attached to
};

DeviceBlock* blockOf(DEVICE_OBJECT* device) {
    return reinterpret_cast<DeviceBlock*>(device);
}

// The block size is rounded up to a multiple of 16 so the extension starts 16-aligned: a 200-byte
// block puts it at offset 208.
constexpr std::size_t extensionOffset = (sizeof(DeviceBlock) + 15) / 16 * 16;

}  // namespace

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extensionSize, UNICODE_STRING*,
                        DEVICE_TYPE type, ULONG characteristics, BOOLEAN, DEVICE_OBJECT** device) {
    // One zeroed allocation holds block and extension, so lower starts null and the extension
    // starts zeroed. The new device goes at the head of the driver's list under the tree lock.
    void* memory = std::calloc(1, extensionOffset + extensionSize);
    if (memory == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* block = static_cast<DeviceBlock*>(memory);
    DEVICE_OBJECT* created = &block->device;
    created->DriverObject = driver;
    created->DeviceType = type;
    created->Characteristics = characteristics;
    created->Flags = DO_DEVICE_INITIALIZING;
    created->StackSize = 1;
    created->DeviceExtension =
        extensionSize > 0 ? static_cast<char*>(memory) + extensionOffset : nullptr;
    std::lock_guard lock(deviceTreeMutex());
    created->NextDevice = driver->DeviceObject;
    driver->DeviceObject = created;
    *device = created;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* device) {
    // Violations are reported, but the device is still unlinked and freed.
    checkNothingPendingIn(device, "when the device was deleted");
    {
        std::lock_guard lock(deviceTreeMutex());
        if (device->AttachedDevice != nullptr)
            reportViolation("IoDeleteDevice of a device that others are still attached to");
        if (blockOf(device)->lower != nullptr)
            reportViolation("IoDeleteDevice of a device still attached to a stack");
        // Walking through a pointer to each link unlinks the head and a middle device the same
        // way; a device not on the list leaves it unchanged.
        for (DEVICE_OBJECT** link = &device->DriverObject->DeviceObject; *link != nullptr;
             link = &(*link)->NextDevice) {
            if (*link == device) {
                *link = device->NextDevice;
                break;
            }
        }
    }
    std::free(blockOf(device));
}

DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
    std::lock_guard lock(deviceTreeMutex());
    // The source attaches to the current top of the stack, not to target itself. Attaching C to A
    // while B sits on A puts C above B, with StackSize one more than B's, and returns B.
    DEVICE_OBJECT* top = IoGetAttachedDevice(target);
    top->AttachedDevice = source;
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    blockOf(source)->lower = top;
    return top;
}

void IoDetachDevice(DEVICE_OBJECT* target) {
    std::lock_guard lock(deviceTreeMutex());
    // target is the lower device. Both directions of its link with the device above are cleared.
    DEVICE_OBJECT* above = target->AttachedDevice;
    if (above == nullptr) {
        reportViolation("IoDetachDevice of a device with nothing attached");
        return;
    }
    blockOf(above)->lower = nullptr;
    target->AttachedDevice = nullptr;
}

DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device) {
    std::lock_guard lock(deviceTreeMutex());
    // Climbs AttachedDevice links; with nothing attached, device itself comes back.
    while (device->AttachedDevice != nullptr)
        device = device->AttachedDevice;
    return device;
}
