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
// Disables and forgets the device's interfaces.
void forgetPhysicalDevice(DEVICE_OBJECT* physicalDevice);

// The user-mode paths (\\?\...) of the enabled interfaces of a class.
std::vector<std::string> enabledInterfacePaths(const GUID& classGuid);
// The physical device whose enabled interface path begins path (case-insensitively) and the rest
// of path after it (empty, or starting with a backslash); null when none matches.
DEVICE_OBJECT* physicalDeviceForPath(const std::string& path, std::string* remainder);

std::string formatGuid(const GUID& guid);

}  // namespace platform::kernel
