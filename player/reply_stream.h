// What the player has to send on its bulk IN endpoint after a command, cut into USB packets
// (512 bytes, or fewer for a short packet, which ends the host's transfer).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace player {

class ReplyStream {
public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome {
        data,     // bytes moved (possibly none: a zero-length packet)
        nothing,  // no data ready: the endpoint naks
        failed,   // the endpoint stalls
    };
    struct Pulled {
        Outcome outcome;
        std::size_t bytes;
    };
    // Supplies the next part of a long reply. Returns false when it cannot (the stream then
    // fails); an empty part means the reply is complete.
    using Source = std::function<bool(std::vector<std::uint8_t>& part)>;
    enum class Cut {
        stall,        // after the cut the endpoint stalls
        shortPacket,  // the cut ends with a short packet, and zero-length packets follow
    };

    // Drops everything queued; the next reply starts empty.
    void clear();
    // Queues bytes as packets of at most packetSize bytes.
    void append(std::span<const std::uint8_t> bytes, std::size_t packetSize);
    void setSource(Source source);
    // Ends the reply after at bytes (counted from its start) in the given way.
    void cutAt(std::uint64_t at, Cut how);
    // The source's next part is not ready before then: until that moment, once the queued
    // packets are gone, the endpoint naks.
    void holdSourceUntil(Clock::time_point at) { sourceReadyAt_ = at; }

    // One IN transfer into buffer: whole packets until the buffer is full, a short packet has
    // been sent or nothing is left.
    Pulled pull(std::span<std::uint8_t> buffer);

private:
    bool refill();

    std::deque<std::vector<std::uint8_t>> packets_;
    std::size_t frontOffset_ = 0;
    Source source_;
    Clock::time_point sourceReadyAt_{};
    std::uint64_t sent_ = 0;
    std::optional<std::uint64_t> cutAt_;
    Cut cut_ = Cut::stall;
    bool failed_ = false;
    bool cutReached_ = false;
};

}  // namespace player
