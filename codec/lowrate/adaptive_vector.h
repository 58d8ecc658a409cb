// adaptiveVector: the adaptive-codebook vector of a lag index, read from the excitation history.
#pragma once

#include "codec/lowrate/basic_ops.h"
#include "codec/lowrate/lowrate_state.h"

#include <span>

namespace lowrate {

inline constexpr int kMaxLagIndex = 255;

// Integer lag and fraction (0, 1 or 2 thirds) of a lag index.
struct PitchLag {
    int integer = 0;
    int thirds = 0;
};

// Indices below 192 step the delay by thirds from 13 to 76 2/3; 192..255 are whole lags 77..140.
// Indices outside 0..255 are taken as the nearest end, so the history is never read beyond its
// length.
PitchLag pitchLagOf(int lagIndex);

// Fills v (at most one sub-frame) with the excitation delayed by the lag of lagIndex; positions
// closer than the lag to the sub-frame's start read what v already holds. Returns the integer lag.
int adaptiveVector(std::span<const Word16, kHistoryLength> history, int lagIndex,
                   std::span<Word16> v);

}  // namespace lowrate
