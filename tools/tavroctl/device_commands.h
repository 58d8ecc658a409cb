// The device commands of tavroctl: list, upload, download, delete and format, with the main
// program's jobs, checks and message texts.
#pragma once

#include <CLI/CLI.hpp>

namespace tavroctl {

// Adds the commands to app; each sets exitStatus when it runs.
void addDeviceCommands(CLI::App& app, int& exitStatus);

}  // namespace tavroctl
