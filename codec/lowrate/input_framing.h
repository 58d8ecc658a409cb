// The encoder's input ring: pre-filtered samples of ten sub-frames, read four sub-frames at a time.
// A frame encodes the four sub-frames that start one sub-frame after its base, so the coder runs
// one sub-frame behind its input and every analysis window sees one sub-frame either side.
#pragma once

#include "codec/lowrate/basic_ops.h"
#include "codec/lowrate/lowrate_jobs.h"
#include "codec/lowrate/prefilter.h"
#include "codec/lowrate/tolv_frame.h"

#include <array>
#include <cstddef>
#include <span>

namespace lowrate {

inline constexpr std::size_t kRingSubframes = 10;

struct InputRing {
    std::size_t subframeLength = 60;
    std::array<Word16, kRingSubframes * kMaxSubframeLength> samples{};
    std::size_t base = 0;
    PrefilterState filter;
};

// Starts a job: clears the ring and reads the first four sub-frames behind two silent ones. How
// many samples arrive is not looked at; missing ones enter the pre-filter as biased zero.
void loadFirstBlock(InputRing& ring, const SampleReader& read);

// Reads the four sub-frames after the current frame's look-ahead and advances the frame. Returns
// false when the input ended before all of them arrived (the frame is then not to be encoded).
bool loadNextBlock(InputRing& ring, const SampleReader& read);

// Sample n (0..4·len-1) of the frame being encoded.
Word16 frameSample(const InputRing& ring, std::size_t n);

// The 3·len samples of sub-frame s's analysis window: the sub-frame with one either side.
void copyAnalysisSegment(const InputRing& ring, std::size_t subframe, std::span<Word16> segment);

}  // namespace lowrate
