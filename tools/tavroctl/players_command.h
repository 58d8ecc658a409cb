// "tavroctl players": every player the machine sees, emulated or real.
#pragma once

namespace tavroctl {

// One line a player: name, kind, bus position, ids, and whether this process can open it;
// returns the exit status.
int listPlayers();

}  // namespace tavroctl
