// The simulated machine's system root and the folders of its Windows directory.
#pragma once

#include <filesystem>

namespace platform::setup {

// The one rule for the machine's system root, followed by every library and tool (and by
// scripts through `tavroctl sim root`): $TAVRO_SYSTEM_ROOT, else $XDG_DATA_HOME/tavro/system,
// else $HOME/.local/share/tavro/system; an empty variable counts as unset, and without a home
// the data folder is ./.local/share.
std::filesystem::path systemRoot();
// windows/ under the system root.
std::filesystem::path windowsDirectory(const std::filesystem::path& root = systemRoot());
// The installed INFs: inf/ in the Windows directory.
std::filesystem::path infDirectory(const std::filesystem::path& root = systemRoot());

}  // namespace platform::setup
