// Finds the service driver that an installed INF names for a hardware id.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::kernel {

// Looks through the *.inf files of the folder (in name order) for one whose models list the
// hardware id (compared without regard to case) and returns the service of its AddService line.
std::optional<std::string> serviceForHardwareId(const std::filesystem::path& infDirectory,
                                                const std::string& hardwareId);

}  // namespace platform::kernel
