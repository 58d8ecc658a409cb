// Device-change events of the Plug and Play manager, for user mode.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/guid.h"

namespace platform::kernel {

enum class DeviceEventKind { arrival, removePending, removeComplete };

struct DeviceEvent {
    DeviceEventKind kind;
    std::string name;
    // The classes of the device interfaces that its driver registered; none without a driver.
    std::vector<GUID> interfaceClasses;
};

using DeviceEventListener = std::function<void(const DeviceEvent&)>;
int addDeviceEventListener(DeviceEventListener listener);

}  // namespace platform::kernel
