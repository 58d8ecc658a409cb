// A group of tavroctl subcommands ("sim", later the device commands), one file each.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tavroctl {

struct CommandGroup {
    std::string_view name;
    std::string_view usage;
    // Runs the group with the arguments after its name; returns the exit status.
    int (*run)(std::span<const std::string> arguments);
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace tavroctl
