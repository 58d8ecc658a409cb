// A bus of limited speed: each transfer takes its share of time, so that large transfers take
// visibly long in interactive use. A speed of 0 moves everything at once.
#pragma once

#include <chrono>
#include <cstdint>

namespace player {

class BusPacer {
public:
    using Clock = std::chrono::steady_clock;

    void setSpeed(std::uint64_t bytesPerSecond) { bytesPerSecond_ = bytesPerSecond; }
    std::uint64_t speed() const { return bytesPerSecond_; }
    // A pause of the host longer than this is idle time of the bus, not made up for.
    static constexpr auto kIdleGap = std::chrono::milliseconds(20);

    // The moment at which a transfer of bytes is complete: it follows the previous transfer
    // on the bus clock, or starts now after an idle pause.
    Clock::time_point charge(std::size_t bytes, Clock::time_point now = Clock::now());

private:
    std::uint64_t bytesPerSecond_ = 0;
    Clock::time_point busyUntil_{};
};

}  // namespace player
