// "tavroctl mount" and "tavroctl unmount": the player's media as a folder, through FUSE.
#pragma once

#include <string>

namespace tavroctl {

struct MountCommand {
    std::string medium;  // flash, smc or mmc: only this medium's files, at the top; empty: all
    bool convert = false;
    bool foreground = false;
    std::string mountpoint;
};

// Each returns the command's exit status.
int mountPlayer(const MountCommand& command);
int unmountPlayer(const std::string& mountpoint);

}  // namespace tavroctl
