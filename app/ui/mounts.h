// The PC's browsable file systems and the user's desktop folder.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace ui {

// Mount points that a user browses, from a mount table in /proc/self/mounts form: the root and
// the mount points of disks and removable media, each once, in table order, ending in "/".
// Kernel and runtime file systems (/proc, /sys, /dev, /run, ...) and bind-mounted files are left
// out.
std::vector<std::string> browsableMounts(std::istream& mountTable);
std::vector<std::string> browsableMounts();

// $XDG_DESKTOP_DIR from the user's dirs file or the environment when that folder exists, else
// $HOME/Desktop when it exists, else the home folder. No trailing slash.
std::string desktopFolder();

}  // namespace ui
