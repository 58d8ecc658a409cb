// buildExcitation: one sub-frame's excitation from its adaptive vector, pitch gain and pulses.
#pragma once

#include "codec/lowrate/lowrate_state.h"

namespace lowrate {

// The lag index of sub-frame s: the lag code itself in sub-frames 0 and 2, the previous sub-frame's
// code plus this delta code less 8 in sub-frames 1 and 3.
int lagIndexOf(const TolvFrame& frame, int s);

// Writes state.excitation[0..subframeLength-1] for sub-frame s of state.frame and keeps the pitch
// gain, limited to 1.0, as the next sub-frame's sharpening gain. Pulses that fall beyond the
// sub-frame and fixed gain indices beyond the table contribute nothing.
void buildExcitation(LowRateState& state, int s);

}  // namespace lowrate
