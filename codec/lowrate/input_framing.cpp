/*
 * Fills and reads the encoder's input ring of ten sub-frames. loadFirstBlock must run first: it
 * clears the ring and filter and puts four pre-filtered sub-frames behind two silent ones. Each
 * loadNextBlock fills the four slots after the current window and moves base on by four
 * sub-frames. frameSample and copyAnalysisSegment read relative to base, wrapping modulo the ring
 * size.
 */
#include "codec/lowrate/input_framing.h"

#include <algorithm>

namespace lowrate {

namespace {

std::size_t ringSize(const InputRing& ring) {
    return kRingSubframes * ring.subframeLength;
}

// Reads and pre-filters `count` samples into the ring from `position` (contiguous, no wrap).
// Slots the reader leaves unfilled (an input shorter than the first block) are silence.
std::size_t readInto(InputRing& ring, std::size_t position, std::size_t count,
                     const SampleReader& read) {
    // Pre-filled with biased silence so that slots a short read leaves unfilled reach the
    // pre-filter as silence; count must not exceed four maximum sub-frames.
    std::array<std::uint16_t, 4 * kMaxSubframeLength> biased{};
    biased.fill(kBiasedSilence);
    const std::span<std::uint16_t> block(biased.data(), count);
    // The min keeps the returned count within the request even if the reader reports more.
    const std::size_t delivered = std::min(read(block), count);
    prefilter(ring.filter, block, std::span(ring.samples).subspan(position, count));
    return delivered;
}

}  // namespace

void loadFirstBlock(InputRing& ring, const SampleReader& read) {
    const std::size_t len = ring.subframeLength;
    ring.samples.fill(0);
    ring.base = 0;
    ring.filter = {};
    readInto(ring, 2 * len, 4 * len, read);
}

bool loadNextBlock(InputRing& ring, const SampleReader& read) {
    const std::size_t len = ring.subframeLength;
    for (std::size_t piece = 0; piece < 4; ++piece) {
        // Slots 6..9 after base: with len 60 and base 0 these start at 360, 420, 480 and 540;
        // after base moves to 240 the first wraps to 0.
        const std::size_t position = (ring.base + (6 + piece) * len) % ringSize(ring);
        // A short piece returns without moving base; pieces read before it stay in the ring.
        if (readInto(ring, position, len, read) < len) {
            return false;
        }
    }
    ring.base = (ring.base + 4 * len) % ringSize(ring);
    return true;
}

Word16 frameSample(const InputRing& ring, std::size_t n) {
    // The offset of one sub-frame skips the look-behind, so n = 0 is the frame's first sample.
    return ring.samples[(ring.base + ring.subframeLength + n) % ringSize(ring)];
}

void copyAnalysisSegment(const InputRing& ring, std::size_t subframe, std::span<Word16> segment) {
    const std::size_t start = ring.base + subframe * ring.subframeLength;
    for (std::size_t i = 0; i < 3 * ring.subframeLength; ++i) {
        segment[i] = ring.samples[(start + i) % ringSize(ring)];
    }
}

}  // namespace lowrate
