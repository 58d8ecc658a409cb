// Device-change events of the Plug and Play manager, for user mode.
#pragma once

#include <functional>
#include <string>

namespace platform::kernel {

enum class DeviceEventKind { arrival, removePending, removeComplete };

struct DeviceEvent {
    DeviceEventKind kind;
    std::string name;
};

using DeviceEventListener = std::function<void(const DeviceEvent&)>;
int addDeviceEventListener(DeviceEventListener listener);
void removeDeviceEventListener(int id);

}  // namespace platform::kernel
