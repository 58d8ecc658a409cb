// The simulated machine: boots the kernel stand-in in this process from a system root folder.
// This is the one module below the programs that knows both the kernel and the emulated player.
// Its windows/inf folder holds the installed INFs; every player attached under usb/ becomes a bus
// device, and a watcher turns players that appear or go away while the process runs into
// plug-ins and surprise removals. Real players on the computer's USB buses whose ids an installed
// INF names are attached beside them, first (real_players.h).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/players.h"

#include "usb/device.h"

namespace platform::machine {

// Boots once per process from the default system root ($TAVRO_SYSTEM_ROOT, ...); later calls do
// nothing. The devices are removed when the process ends.
void bootMachine();
// Leaves the boot to the first device access of this process (opening a device, listing device
// interfaces): a process that never uses a device never plugs a player in.
void bootOnFirstDeviceUse();
// Boots from the given root (tests); replaces a machine booted before.
void bootMachineFrom(const std::filesystem::path& systemRoot);
// Looks for plug-ins and removals at once instead of at the watcher's next round.
void rescanMachine();
// Removes every device and stops the watcher.
void shutDownMachine();
// Before the boot: only the player of this name (an emulated player's folder name, or
// "usb-BUS-PORTS" for a real one) is attached; empty attaches every player.
void choosePlayer(const std::string& name);
// Where the machine reports what the user must know (a player present but not openable); stderr
// unless set before the boot.
void setPlayerNoticeSink(std::function<void(const std::string&)> sink);
// Every player the machine sees, real ones first.
std::vector<PlayerListing> listPlayers();
// How the running machine learns of real players plugged in or pulled (off when it is not
// running).
PlugWatch realPlayerWatch();
// Whether a device interface path (\\?\...) is that of a real player on the bus.
bool isRealPlayerInterface(const std::string& interfacePath);
// What went wrong on the wire in the last failed transfer of a real player, in a few words for a
// message ("the player's OUT pipe stalled: ..."), and forgets it; empty when nothing did or data
// moved on that pipe since.
std::string takeRealPlayerTransferFault();
// Attaches a device that no player folder stands for (a test device) to the running machine,
// which removes it when it shuts down; false when it could not be attached or its driver did not
// start.
bool attachUsbDevice(const std::string& name, std::shared_ptr<usb::UsbDevice> device);

}  // namespace platform::machine
