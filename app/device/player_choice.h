// Which of the attached players the main program is on. Discovery tries a real player before an
// emulated one, and once it has found a player it stays on that one, so that a command acts on
// the player whose files the list shows, until the player goes away or the window follows a
// device change: a real player that arrives while no job runs takes over from an emulated one,
// and when the player in use goes away the window moves on to one that is left.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/device/player_notice_window.h"
#include "app/device/transfer_context.h"
#include "platform/user/device_notify.h"
#include "platform/user/win32_types.h"

namespace device {

// Tells whether a device interface path is that of a real player. The program that booted the
// machine knows and sets it; without one every player counts as emulated.
using RealPlayerTest = std::function<bool(const std::string& interfacePath)>;
void setRealPlayerTest(RealPlayerTest test);

// The order in which discovery tries the enumerated interface paths: the player in use, then the
// real players, then the others, each group in enumeration order.
std::vector<std::string> discoveryOrder(const std::vector<std::string>& enumerated);
// Discovery settled on this path (empty: it found none).
void notePlayerInUse(const std::string& path);

// What a device change (DBT_DEVICEARRIVAL, ...) of the player's driver means for a window that
// shows the player's files: true when it must list them again, because discovery now finds
// another player. Nothing changes while a job runs.
bool followDeviceChange(const TransferContext& context, WPARAM event);

// A window of the calling thread that the device changes of the player's driver are posted to,
// for a host that shows the player's files.
class DeviceChangeWatch {
public:
    // Handles the device changes waiting in this thread's queue: true when the host must list
    // the player's files again (followDeviceChange).
    bool pumpMessages(const TransferContext& context);

private:
    PlayerNoticeWindow notices_{"TavroDeviceChangeWatch"};
};

}  // namespace device
