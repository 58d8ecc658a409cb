// interpolateLsp: the LSP vector of one sub-frame, between the previous and the current frame's.
#pragma once

#include "codec/lowrate/lowrate_state.h"

namespace lowrate {

// Fills state.subframeLsp for sub-frame s (0..3). An unordered result is only reported, once per
// pair out of order, through state.diagnostic. After sub-frame 3 the current vector becomes the
// previous one.
void interpolateLsp(LowRateState& state, int s);

}  // namespace lowrate
