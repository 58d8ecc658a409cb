// The exit statuses of tavroctl's commands.
#pragma once

namespace tavroctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace tavroctl
