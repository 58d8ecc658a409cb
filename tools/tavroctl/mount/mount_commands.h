// "tavroctl mount" and "tavroctl unmount": the player's media as a folder, through FUSE.
#pragma once

#include <CLI/CLI.hpp>

namespace tavroctl {

// Adds the commands to app; each sets exitStatus when it runs.
void addMountCommands(CLI::App& app, int& exitStatus);

}  // namespace tavroctl
