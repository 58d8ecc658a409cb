// The Plug and Play manager: device nodes for attached USB devices, binding a node to the service
// driver that an installed INF names for its hardware id, start, query and removal requests,
// surprise removal, power requests, and device-change events for user mode.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/device_events.h"
#include "platform/kernel/usb_bus.h"

namespace platform::kernel {

// The folder of installed INFs (the Windows directory's inf folder) and the folder that holds
// the drivers' shared libraries (by default the folder of this library).
void setInfDirectory(std::filesystem::path directory);
void setDriverDirectory(std::filesystem::path directory);

// Attaches a device under a unique name: creates its bus device, loads and binds the driver of
// an installed INF that lists its hardware id, and starts it. Returns the start's status
// (STATUS_SUCCESS also for a device that no INF lists: it stays without a driver).
NTSTATUS plugInUsbDevice(const std::string& name, std::shared_ptr<usb::UsbDevice> device,
                         const UsbPortPowerCapabilities& capabilities = {});
// The device was pulled out: surprise removal now, the removal itself once its last handle
// is closed.
void unplugUsbDevice(const std::string& name);
// An orderly removal (query-remove, then remove); fails while a handle is open on the device
// (STATUS_ACCESS_DENIED) and when the driver refuses the query.
NTSTATUS removeUsbDevice(const std::string& name);
// Removes every device, as at the end of the process.
void removeAllUsbDevices();

std::vector<std::string> attachedDeviceNames();
bool isAttached(const std::string& name);
// The bottom and the top of the device's stack; null when it is not attached.
DEVICE_OBJECT* physicalDeviceOf(const std::string& name);
DEVICE_OBJECT* topDeviceOf(const std::string& name);

// Sends a Plug and Play request with a minor function that needs no parameters to the top of
// the device's stack and waits for it.
NTSTATUS sendPnpRequest(const std::string& name, UCHAR minorFunction);
// Asks the device's stack for its capabilities.
NTSTATUS queryDeviceCapabilities(const std::string& name, DEVICE_CAPABILITIES* capabilities);
// Sends a set-power request for a system state to the top of the device's stack.
NTSTATUS sendSystemPowerRequest(const std::string& name, SYSTEM_POWER_STATE state);
// Sends a wait-wake request to the top of the device's stack and waits for it.
NTSTATUS sendWaitWakeRequest(const std::string& name);

// Open handles keep a removed device's stack until they are closed.
bool beginFileOnDevice(DEVICE_OBJECT* physicalDevice);
void endFileOnDevice(DEVICE_OBJECT* physicalDevice);

}  // namespace platform::kernel
