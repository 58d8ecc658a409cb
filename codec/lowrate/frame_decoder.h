// The decoding of one TOLV480/TOLV720 frame into PCM samples.
#pragma once

#include "codec/lowrate/lowrate_state.h"

#include <cstdint>
#include <span>

namespace lowrate {

// Decodes the frame in frameBytes (bytes beyond its end read as 0xFF) and writes 4 sub-frames of
// samples, each decoded sample shifted left by gainShift and clamped, to out, which holds at least
// kMaxFrameSamples. Returns the number of samples written: 240 for a TOLV480 frame, 160 otherwise.
int decodeFrame(LowRateState& state, std::span<const std::uint8_t> frameBytes,
                std::span<Word16, kMaxFrameSamples> out, int gainShift);

}  // namespace lowrate
