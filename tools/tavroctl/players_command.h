// "tavroctl players" and the jobs' --player option: every player the machine sees, emulated or
// real, and the choice of the one a job drives.
#pragma once

#include <CLI/CLI.hpp>

namespace tavroctl {

// Adds the players command to app; it sets exitStatus when it runs.
void addPlayersCommand(CLI::App& app, int& exitStatus);
// Adds --player NAME to every command of app that drives a player (all but "sim" and
// "players"); call it after those commands were added.
void addPlayerOption(CLI::App& app);

}  // namespace tavroctl
