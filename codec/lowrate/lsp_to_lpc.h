// lspToLpc: the sub-frame's LSP vector to the coefficients a[0..10] (Q13) of the synthesis filter.
#pragma once

#include "codec/lowrate/lowrate_state.h"

namespace lowrate {

// Replaces state.subframeLsp by the cosines of its frequencies and fills state.lpc.
void lspToLpc(LowRateState& state);

}  // namespace lowrate
