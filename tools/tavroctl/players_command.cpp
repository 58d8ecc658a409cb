#include "tools/tavroctl/players_command.h"

#include <array>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/machine/machine.h"
#include "tools/tavroctl/exit_status.h"

namespace tavroctl {
namespace {

using platform::machine::PlayerKind;
using platform::machine::PlayerListing;

std::string idsOf(const PlayerListing& player) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04x:%04x", player.vid, player.pid);
    return text.data();
}

// One line a player: name, kind, bus position, ids, and whether this process can open it.
int listPlayers() {
    platform::machine::bootMachine();
    const auto players = platform::machine::listPlayers();
    platform::machine::shutDownMachine();
    for (const PlayerListing& player : players) {
        std::cout << player.name << '\t' << (player.kind == PlayerKind::real ? "real" : "emulated")
                  << '\t' << player.busPosition << '\t' << idsOf(player) << '\t'
                  << (player.openable ? "yes" : "no (" + player.note + ")") << '\n';
    }
    if (players.empty())
        std::cerr << "tavroctl: no player is attached\n";
    return kExitOk;
}

}  // namespace

void addPlayersCommand(CLI::App& app, int& exitStatus) {
    auto* players = app.add_subcommand(
        "players", "list every player: name, real or emulated, bus position, ids, openable");
    players->callback([&exitStatus] { exitStatus = listPlayers(); });
}

void addPlayerOption(CLI::App& app) {
    for (CLI::App* command : app.get_subcommands({})) {
        const std::string& name = command->get_name();
        if (name == "sim" || name == "players" || name == "unmount")
            continue;
        command
            ->add_option_function<std::string>(
                "--player",
                [](const std::string& player) { platform::machine::choosePlayer(player); },
                "the player to use, by the name \"tavroctl players\" shows (default: the first "
                "found, a real one before an emulated one)")
            ->type_name("NAME");
    }
}

}  // namespace tavroctl
