// updateHistory: appends the sub-frame's excitation to the excitation history.
#pragma once

#include "codec/lowrate/lowrate_state.h"

namespace lowrate {

// Shifts the history back by one sub-frame and puts the sub-frame's excitation in front, newest
// sample first.
void updateHistory(LowRateState& state);

}  // namespace lowrate
