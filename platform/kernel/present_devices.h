// The Plug and Play manager's devices as the setup services see them, and the binding of
// drivers to them. Free of kernel types, so user-mode code may include it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/ntstatus.h"

namespace platform::kernel {

// Names the service driver that serves a hardware id (the setup services answer from the
// installed INFs); nothing when no driver does.
using ServiceResolver = std::function<std::optional<std::string>(const std::string& hardwareId)>;

// Who names the drivers; without a resolver no device gets a driver.
void setServiceResolver(ServiceResolver resolver);

// A device as the setup services see it: present, with its hardware ids and its driver.
struct PresentDevice {
    std::string name;
    std::vector<std::string> hardwareIds;
    std::optional<std::string> service;  // nothing while it has no driver
};
// The attached devices in the order they were plugged in.
std::vector<PresentDevice> presentDevices();
// Gives a device without a driver the service's driver and starts it; a device that already
// has that driver keeps it (STATUS_SUCCESS). Another driver is not replaced
// (STATUS_DEVICE_BUSY); an absent device gives STATUS_NO_SUCH_DEVICE.
NTSTATUS bindDriver(const std::string& name, const std::string& service);
// Asks the resolver again for every device without a driver (new INFs were installed) and binds
// the drivers it names now.
void bindDriverlessDevices();

}  // namespace platform::kernel
