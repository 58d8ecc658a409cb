// The exit statuses of tavroctl's commands.
#pragma once

#include <stdexcept>
#include <string>

namespace tavroctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Thrown by a command whose options do not go together: tavroctl names the option, shows the
// command's usage and exits with kExitUsage.
class UsageError : public std::runtime_error {
public:
    UsageError(const std::string& option, const std::string& problem)
        : std::runtime_error(option + ": " + problem) {}
};

}  // namespace tavroctl
