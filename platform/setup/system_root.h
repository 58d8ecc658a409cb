// The simulated machine's system root and the folders of its Windows directory.
#pragma once

#include <filesystem>

namespace platform::setup {

// $TAVRO_SYSTEM_ROOT, else $XDG_DATA_HOME/tavro/system, else $HOME/.local/share/tavro/system.
std::filesystem::path systemRoot();
// windows/ under the system root.
std::filesystem::path windowsDirectory(const std::filesystem::path& root = systemRoot());
// The installed INFs: inf/ in the Windows directory.
std::filesystem::path infDirectory(const std::filesystem::path& root = systemRoot());

}  // namespace platform::setup
