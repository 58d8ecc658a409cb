// decodeLsp: the frame's LSP indices to the current LSP vector, with order repair and fallback.
#pragma once

#include "codec/lowrate/lowrate_state.h"

namespace lowrate {

// Looks the indices up, pushes apart neighbours that come out of order, falls back to the saved
// vector when that does not order them, and saves the result. Each index is limited to its
// sub-table.
void decodeLsp(LowRateState& state, const LspIndices& indices);

}  // namespace lowrate
