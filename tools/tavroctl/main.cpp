// tavroctl: the main program's jobs without a window, and the simulated machine's administration.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#include "tools/tavroctl/device_commands.h"
#include "tools/tavroctl/exit_status.h"
#include "tools/tavroctl/mount/mount_commands.h"
#include "tools/tavroctl/players_command.h"
#include "tools/tavroctl/sim_commands.h"

namespace {

// The innermost command that the parse reached, for its usage.
const CLI::App* innermost(const CLI::App& app) {
    const CLI::App* at = &app;
    while (!at->get_subcommands().empty())
        at = at->get_subcommands().front();
    return at;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("tavroctl: the player's files without a window, and the simulated machine",
                 "tavroctl");
    app.require_subcommand(1);
    int exitStatus = tavroctl::kExitOk;
    tavroctl::addDeviceCommands(app, exitStatus);
    tavroctl::addSimCommands(app, exitStatus);
    tavroctl::addPlayersCommand(app, exitStatus);
    tavroctl::addMountCommands(app, exitStatus);
    // Last: it gives every command that reaches a player the --player option.
    tavroctl::addPlayerOption(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return tavroctl::kExitOk;
    } catch (const CLI::ParseError& error) {
        std::cerr << "tavroctl: " << error.what() << "\n" << innermost(app)->help();
        return tavroctl::kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "tavroctl: " << error.what() << "\n";
        return tavroctl::kExitFailure;
    }
    return exitStatus;
}
