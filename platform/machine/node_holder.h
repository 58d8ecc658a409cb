// Which other process has a device node open: the one to name when a player is in use.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform::machine {

// A process other than this one with the node open, as far as this process may look into other
// processes (its user's own, or all of them as root); nothing when none is seen.
std::optional<pid_t> processHoldingNode(const std::string& node);

}  // namespace platform::machine
