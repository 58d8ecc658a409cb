// analyseSubframe: the LPC analysis of one sub-frame of the current frame, and for the last
// sub-frame the frame's LSP indices and quantised LSP vector.
#pragma once

#include "codec/lowrate/encoder_state.h"

namespace lowrate {

void analyseSubframe(EncoderState& state, std::size_t subframe);

// The frame's LSP indices from the bandwidth-expanded coefficients, and the vector the decoder
// rebuilds from them. Without ten roots the saved vector stands, the indices keep their values and
// " OverFlow" goes to the diagnostic sink; unordered roots are reported and quantised as they are.
void quantiseFrameLsp(EncoderState& state, const LpcCoefficients& expanded);

}  // namespace lowrate
