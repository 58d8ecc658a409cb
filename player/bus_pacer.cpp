#include "player/bus_pacer.h"

#include <algorithm>

namespace player {

BusPacer::Clock::time_point BusPacer::charge(std::size_t bytes, Clock::time_point now) {
    if (bytesPerSecond_ == 0)
        return now;
    // The bus clock runs on from the end of the last transfer: the moments the host spends
    // between two transfers are made up for, so many small transfers meet the set speed. Only
    // after a real pause does the clock start afresh.
    auto start = now - busyUntil_ > kIdleGap ? now : busyUntil_;
    auto duration = std::chrono::nanoseconds(static_cast<std::int64_t>(
        static_cast<double>(bytes) * 1e9 / static_cast<double>(bytesPerSecond_)));
    busyUntil_ = start + std::chrono::duration_cast<Clock::duration>(duration);
    return busyUntil_;
}

}  // namespace player
