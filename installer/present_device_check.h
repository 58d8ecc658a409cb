// Whether a present device of any class carries a hardware id.
#pragma once

#include <string>

namespace drovane {

// Walks the present devices and their hardware-id multi-strings until one string equals id
// exactly (case-sensitive). Succeeds only when a match was found and the platform's last error
// is 0; a failed call, or running out of devices, fails.
bool presentDeviceCarries(const std::string& id);

}  // namespace drovane
