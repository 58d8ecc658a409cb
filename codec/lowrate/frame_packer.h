// Packing of one frame's fields into its 18 bytes.
#pragma once

#include "codec/lowrate/lowrate_jobs.h"
#include "codec/lowrate/tolv_frame.h"

#include <array>
#include <cstdint>

namespace lowrate {

using FrameBytes = std::array<std::uint8_t, kFrameBytes>;

// The mode field written for a format: 1 for TOLV480, 2 for TOLV720.
int modeField(Mode mode);

// Puts every sub-frame's pulse slots in increasing order, swapping their signs with them (the
// excitation they code is unchanged).
void orderPulsePairs(TolvFrame& frame);

// Orders the pulse pairs, then writes the fields in frame order.
FrameBytes packFrame(TolvFrame& frame);

}  // namespace lowrate
