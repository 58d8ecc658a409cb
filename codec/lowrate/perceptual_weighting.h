// The perceptual weighting filter W(z) = A(z/0.9)/A(z/0.5) and the quantised synthesis filter
// 1/A(z), stepped one sample at a time, and the per-frame and per-sub-frame work built on them:
// the weighted speech, the impulse response of the weighted synthesis filter, and the target.
#pragma once

#include "codec/lowrate/input_framing.h"
#include "codec/lowrate/lpc_analysis.h"
#include "codec/lowrate/tolv_frame.h"

#include <array>
#include <span>

namespace lowrate {

// The last ten values through a filter, newest first.
using FilterMemory = std::array<Word16, kLspOrder>;

struct WeightingMemory {
    FilterMemory input{};
    FilterMemory output{};
};

struct WeightingState {
    WeightingMemory speech;  // W(z) over the input speech
    WeightingMemory error;   // W(z) after the synthesis filter driven by the chosen excitation
    // The frame's weighted samples; each sub-frame's part is turned into its target in place.
    std::array<Word16, kSubframesPerFrame * kMaxSubframeLength> target{};
    std::array<Word16, kMaxSubframeLength> impulseResponse{};  // Q12
};

// One sample of 1/A(z): excitation less the prediction from the memory, which takes the result.
Word16 synthesisStep(FilterMemory& memory, const LpcCoefficients& a, Word16 excitation);

// One sample of W(z) with sub-frame rows `numerator` and `denominator`.
Word16 weightingStep(WeightingMemory& memory, const LpcCoefficients& numerator,
                     const LpcCoefficients& denominator, Word16 x);

// Weights the frame's 4·len samples into the target and into weighted (the open-loop buffer's
// part for this frame), each sub-frame with its own rows.
void weightFrame(WeightingState& state, const InputRing& input, const WeightingRows& rows,
                 std::span<Word16> weighted);

// Impulse response (a unit impulse enters as 4096) of 1/Â(z)·W(z) for sub-frame s, from rest.
void impulseResponse(WeightingState& state, const LpcCoefficients& quantised,
                     const WeightingRows& rows, std::size_t subframe, std::size_t length);

// Removes the zero-input response of the same cascade, run on from copies of the synthesis memory
// and the error weighting memory, from sub-frame s's part of the target.
void makeTarget(WeightingState& state, const FilterMemory& synthesisMemory,
                const LpcCoefficients& quantised, const WeightingRows& rows, std::size_t subframe,
                std::size_t length);

}  // namespace lowrate
