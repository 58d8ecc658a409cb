// Where an emulated player learns what its folder says about it: its identity and bus speed
// ("player.ini") and the faults it is told to show ("faults.ini"). The player parses no settings
// text itself; the host that boots it supplies the reader. The player asks before each command, so
// a changed file takes effect for the next one.
#pragma once

#include <optional>

#include "player/faults.h"
#include "player/player_folder.h"

namespace player {

class FolderSettings {
public:
    virtual ~FolderSettings() = default;

    // Nothing when the folder holds no readable identity.
    virtual std::optional<PlayerSettings> playerSettings() = 0;
    // An empty plan when the folder holds none.
    virtual FaultPlan faultPlan() = 0;
};

}  // namespace player
