// The USB bus driver: one physical device object per attached device, each on its own root port
// with its own host controller. It answers the Plug and Play and power requests a bus answers
// and carries out the internal USB requests of the function driver above it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/usb.h"
#include "usb/device.h"

namespace platform::kernel {

// What the bus reports in a device's capabilities.
struct UsbPortPowerCapabilities {
    // The device state for each system state, indexed by SYSTEM_POWER_STATE.
    std::array<DEVICE_POWER_STATE, PowerSystemMaximum> deviceStates{
        PowerDeviceUnspecified, PowerDeviceD0, PowerDeviceD3, PowerDeviceD3,
        PowerDeviceD3,          PowerDeviceD3, PowerDeviceD3};
    SYSTEM_POWER_STATE systemWake = PowerSystemUnspecified;
    DEVICE_POWER_STATE deviceWake = PowerDeviceUnspecified;
};

struct UsbPhysicalDevice {
    DEVICE_OBJECT* device;
    std::string hardwareId;  // USB\Vid_xxxx&Pid_yyyy
    // The device's hardware ids, the most specific first: USB\Vid_xxxx&Pid_yyyy&Rev_rrrr, then
    // hardwareId.
    std::vector<std::string> hardwareIds;
};

// Attaches a device to a new root port: reads its device descriptor and creates its physical
// device object. Fails when the device does not answer the descriptor request.
NTSTATUS createUsbPhysicalDevice(std::shared_ptr<usb::UsbDevice> usbDevice,
                                 const std::string& instanceName,
                                 const UsbPortPowerCapabilities& capabilities,
                                 UsbPhysicalDevice* created);
// The device was unplugged: its transfers fail from now on.
void unplugUsbPhysicalDevice(DEVICE_OBJECT* physicalDevice);
// The port reports itself disabled (connected, not enabled), as after a port error, until the
// next port reset.
void disableUsbPort(DEVICE_OBJECT* physicalDevice);
// Deletes a physical device after its removal; stops its host controller.
void deleteUsbPhysicalDevice(DEVICE_OBJECT* physicalDevice);
// The device power state the bus last set for the device.
DEVICE_POWER_STATE usbDevicePowerState(DEVICE_OBJECT* physicalDevice);

}  // namespace platform::kernel
