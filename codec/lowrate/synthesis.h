// The synthesis filter 1/A(z) and the scaling of its output to 16-bit PCM.
#pragma once

#include "codec/lowrate/lowrate_state.h"

#include <span>

namespace lowrate {

// y shifted left by gainShift (0..16), clamped to the 16-bit range.
Word16 scaleOutputSample(Word16 y, int gainShift);

// Runs the sub-frame's excitation through the synthesis filter of state.lpc and writes
// subframeLength output samples, each scaled by scaleOutputSample.
void synthesise(LowRateState& state, std::span<Word16> out, int gainShift);

}  // namespace lowrate
