// Waiting for a player that is being plugged in: right after the plug-in the driver may not yet
// have offered its interface, so a command would find no player. The wait ends on the
// device-arrival notification of the driver's interface class, or at the limit.
#pragma once

#include <chrono>

namespace device {

// True when a player's interface is there: at once when it is already, otherwise as soon as one
// arrives within limit. Blocks the calling thread for at most limit.
bool waitForPlayer(std::chrono::milliseconds limit);

}  // namespace device
