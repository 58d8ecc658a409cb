/*
 * Buffers a command's reply as a queue of packets and hands it out one IN transfer at a time
 * through pull. Bytes come from append, or lazily from a Source that refill asks for one part at a
 * time once the queue runs dry, possibly held back until a set time. sent_ counts bytes across
 * every pull, so a cut set by cutAt limits the whole reply, which then stalls or ends in a short
 * packet followed by zero-length ones.
 */
#include "player/reply_stream.h"

#include <algorithm>

#include "player/block_device.h"

namespace player {

// Resets the queue, source, hold time, sent count, cut and failure state together.
void ReplyStream::clear() {
    *this = ReplyStream{};
}

void ReplyStream::append(std::span<const std::uint8_t> bytes, std::size_t packetSize) {
    for (std::size_t at = 0; at < bytes.size(); at += packetSize) {
        auto part = bytes.subspan(at, std::min(packetSize, bytes.size() - at));
        packets_.emplace_back(part.begin(), part.end());
    }
}

void ReplyStream::setSource(Source source) {
    source_ = std::move(source);
}

void ReplyStream::cutAt(std::uint64_t at, Cut how) {
    cutAt_ = at;
    cut_ = how;
}

bool ReplyStream::refill() {
    if (!source_ || Clock::now() < sourceReadyAt_)
        return false;
    std::vector<std::uint8_t> part;
    if (!source_(part)) {
        failed_ = true;
        source_ = nullptr;
        return false;
    }
    if (part.empty()) {
        source_ = nullptr;
        return false;
    }
    // Each source part is split at sector size, so a part whose length is not a multiple of it
    // ends in a short packet, which ends the host's transfer.
    append(part, protocol::kSectorBytes);
    return true;
}

ReplyStream::Pulled ReplyStream::pull(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        if (cutAt_ && sent_ >= *cutAt_)
            cutReached_ = true;
        if (cutReached_) {
            if (cut_ == Cut::stall)
                failed_ = true;
            break;
        }
        if (failed_)
            break;
        if (packets_.empty() && !refill())
            break;
        if (failed_)
            break;
        const std::vector<std::uint8_t>& packet = packets_.front();
        std::size_t n = std::min(packet.size() - frontOffset_, buffer.size() - done);
        if (cutAt_)
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *cutAt_ - sent_));
        std::copy_n(packet.begin() + static_cast<long>(frontOffset_), n,
                    buffer.begin() + static_cast<long>(done));
        frontOffset_ += n;
        sent_ += n;
        done += n;
        // Taken before pop_front, which destroys the packet this reference points to.
        bool isShort = packet.size() < protocol::kSectorBytes;
        if (frontOffset_ == packet.size()) {
            packets_.pop_front();
            frontOffset_ = 0;
            if (isShort)
                return {Outcome::data, done};
        }
        // With Cut::stall the loop goes on instead, and the next check marks the reply failed, so
        // the bytes moved in this pull come back with Outcome::failed.
        if (cutAt_ && sent_ == *cutAt_ && cut_ == Cut::shortPacket) {
            cutReached_ = true;
            return {Outcome::data, done};
        }
    }
    if (failed_)
        return {Outcome::failed, done};
    if (done > 0)
        return {Outcome::data, done};
    if (cutReached_)
        return {Outcome::data, 0};  // a zero-length packet
    return {Outcome::nothing, 0};
}

}  // namespace player
