// Completion of a sub-frame once its codebooks are chosen: the excitation built exactly as the
// decoder builds it, appended to the history, and run through the filters whose memories the next
// sub-frame's target depends on.
#pragma once

#include "codec/lowrate/encoder_state.h"

namespace lowrate {

// Runs the sub-frame's excitation through the quantised synthesis filter and the error weighting
// filter of sub-frame s, updating their memories; the synthesised samples go to localSynthesis.
void updateFilterState(EncoderState& state, std::size_t subframe);

// buildExcitation, updateHistory, then updateFilterState for sub-frame s.
void completeSubframe(EncoderState& state, std::size_t subframe);

}  // namespace lowrate
