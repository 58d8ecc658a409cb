// analyseSubframe: the LPC analysis of one sub-frame of the current frame, and for the last
// sub-frame the frame's LSP indices and quantised LSP vector.
#pragma once

#include "codec/lowrate/encoder_state.h"

namespace lowrate {

void analyseSubframe(EncoderState& state, std::size_t subframe);

}  // namespace lowrate
