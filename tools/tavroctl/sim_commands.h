// "tavroctl sim": the simulated machine's players and their cards.
#pragma once

#include <CLI/CLI.hpp>

namespace tavroctl {

// Adds the sim commands to app; each sets exitStatus when it runs.
void addSimCommands(CLI::App& app, int& exitStatus);

}  // namespace tavroctl
