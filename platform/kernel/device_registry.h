// The kernel's table of physical devices and their device interfaces.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/wdm.h"

namespace platform::kernel {

// Guards device stacks (attach, detach, the walk to the top of a stack).
std::recursive_mutex& deviceTreeMutex();

// The instance id of a physical device ("USB\Vid_1234&Pid_5678\name"); interfaces registered
// for the device take their symbolic link name from it.
void setDeviceInstanceId(DEVICE_OBJECT* physicalDevice, std::string instanceId);
// Disables the interfaces of a device that went away while handles of it are open, and keeps
// them apart from those the same device registers when it is plugged in again.
void retireDeviceInterfaces(DEVICE_OBJECT* physicalDevice);
// Marks this thread as removing a device while its driver handles the remove request.
class RemovalScope {
public:
    explicit RemovalScope(DEVICE_OBJECT* physicalDevice);
    ~RemovalScope();
    RemovalScope(const RemovalScope&) = delete;
    RemovalScope& operator=(const RemovalScope&) = delete;

private:
    DEVICE_OBJECT* previous_;
};
// Disables and forgets the device's interfaces.
void forgetPhysicalDevice(DEVICE_OBJECT* physicalDevice);

// The classes of the interfaces registered for a device, retired ones included.
std::vector<GUID> interfaceClassesOf(DEVICE_OBJECT* physicalDevice);
// The user-mode paths (\\?\...) of the enabled interfaces of a class.
std::vector<std::string> enabledInterfacePaths(const GUID& classGuid);
// The physical device whose enabled interface path begins path (case-insensitively) and the rest
// of path after it (empty, or starting with a backslash); null when none matches.
DEVICE_OBJECT* physicalDeviceForPath(const std::string& path, std::string* remainder);

std::string formatGuid(const GUID& guid);

}  // namespace platform::kernel
