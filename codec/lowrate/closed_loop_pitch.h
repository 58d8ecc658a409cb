// Closed-loop search of the adaptive codebook around the open-loop lag, jointly with the 4-bit
// pitch gain: whole lags first, thirds only around the best.
#pragma once

#include "codec/lowrate/adaptive_vector.h"
#include "codec/lowrate/basic_ops.h"
#include "codec/lowrate/lowrate_state.h"

#include <functional>
#include <span>

namespace lowrate {

struct GainChoice {
    int index = 0;
    Word32 score = 0;  // grows as the weighted error with the quantised gain shrinks
};

// The pitch gain that best scales v, filtered through the first `taps` of h, onto the target.
GainChoice gainSearch(std::span<const Word16> target, std::span<const Word16> h,
                      std::span<const Word16> v, std::size_t taps);

struct LagIndexRange {
    int lo = 0;
    int hi = 0;
};

// Indices searched in sub-frame s: around the half-frame's open-loop lag in even sub-frames,
// around the previous sub-frame's index in odd ones.
LagIndexRange lagIndexRange(int subframe, int openLoopLag, int previousIndex);

// Best index of the range under `score`: pass 1 over whole lags, pass 2 over the thirds near the
// best when it is a fractional-capable index; ties keep the earlier index.
int searchLagIndex(LagIndexRange range, const std::function<Word32(int)>& score);

struct PitchChoice {
    int lagIndex = 0;
    int integerLag = 0;
    int lagCode = 0;
    int gainIndex = 0;
};

// The closed-loop search of sub-frame s. Leaves the chosen index's adaptive vector in v.
PitchChoice closedLoopPitch(std::span<const Word16, kHistoryLength> history,
                            std::span<const Word16> target, std::span<const Word16> h, int subframe,
                            int openLoopLag, int previousIndex, std::span<Word16> v);

}  // namespace lowrate
