// "tavroctl sim": the simulated machine's players and their cards.
#pragma once

#include "tools/tavroctl/command_group.h"

namespace tavroctl {

extern const CommandGroup kSimCommands;

}  // namespace tavroctl
