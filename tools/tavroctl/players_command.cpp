/*
 * Boots the machine only long enough to list the attached players, then prints one tab-separated
 * line per player on stdout.
 */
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
    // Four hex digits each: vid 0x1234 and pid 0xab give "1234:00ab".
    std::snprintf(text.data(), text.size(), "%04x:%04x", player.vid, player.pid);
    return text.data();
}

}  // namespace

int listPlayers() {
    platform::machine::bootMachine();
    const auto players = platform::machine::listPlayers();
    platform::machine::shutDownMachine();
    for (const PlayerListing& player : players) {
        std::cout << player.name << '\t' << (player.kind == PlayerKind::real ? "real" : "emulated")
                  << '\t' << player.busPosition << '\t' << idsOf(player) << '\t'
                  << (player.openable ? "yes" : "no (" + player.note + ")") << '\n';
    }
    // No players is no error: a note goes to stderr and the exit status stays kExitOk.
    if (players.empty())
        std::cerr << "tavroctl: no player is attached\n";
    return kExitOk;
}

}  // namespace tavroctl
