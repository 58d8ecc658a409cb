// The state of one encoding job: the decoder's state, which the encoder's local decoder runs on
// exactly as the decoder will, and the state of each encoder stage.
#pragma once

#include "codec/lowrate/input_framing.h"
#include "codec/lowrate/lowrate_jobs.h"
#include "codec/lowrate/lowrate_state.h"
#include "codec/lowrate/lpc_analysis.h"
#include "codec/lowrate/open_loop_pitch.h"
#include "codec/lowrate/perceptual_weighting.h"

#include <array>
#include <cstddef>

namespace lowrate {

struct EncoderState {
    // LSP vectors, quantised filter, excitation history, synthesis memory, sharpening gain and the
    // frame's fields, shared with the decoder's stages.
    LowRateState shared;
    Mode mode = Mode::tolv720;
    InputRing input;
    LpcAnalysisState analysis;
    WeightingState weighting;
    OpenLoopPitchState openLoop;
    // The adaptive vector of the current sub-frame's chosen lag, for the pulse search.
    std::array<Word16, kMaxSubframeLength> adaptiveVector{};
    // The local decoder's synthesis of the current frame: what the decoder will output, halved.
    std::array<Word16, kSubframesPerFrame * kMaxSubframeLength> localSynthesis{};

    std::size_t subframeLength() const { return input.subframeLength; }
};

// A cleared state for a job in `mode`.
void resetEncoder(EncoderState& state, Mode mode);

}  // namespace lowrate
