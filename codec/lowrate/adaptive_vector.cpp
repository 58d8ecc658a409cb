/*
 * Turns a lag index into a whole delay plus a fraction in thirds, then builds the
 * adaptive-codebook vector from past excitation. pitchLagOf clamps the index and splits it.
 * adaptiveVector copies samples directly for whole lags and runs an eight-tap interpolation for
 * fractional ones. It reads through excitationAt, so a lag shorter than the sub-frame repeats
 * samples this call has just written.
 */
#include "codec/lowrate/adaptive_vector.h"

#include "codec/lowrate/tables.h"

#include <algorithm>

namespace lowrate {

namespace {

constexpr int kFirstWholeLagIndex = 192;
constexpr int kWholeLagOffset = 115;
constexpr int kShortestLag = 13;
constexpr int kInterpTaps = 8;
constexpr int kTapsBeforeDelay = 4;

}  // namespace

PitchLag pitchLagOf(int lagIndex) {
    const int index = std::clamp(lagIndex, 0, kMaxLagIndex);
    // Worked values: index 200 gives lag 85 with no fraction; index 100 gives 13 + 33 = 46 and 100
    // % 3 = 1, so 46 1/3.
    if (index >= kFirstWholeLagIndex) {
        return {index - kWholeLagOffset, 0};
    }
    return {kShortestLag + index / 3, index % 3};
}

int adaptiveVector(std::span<const Word16, kHistoryLength> history, int lagIndex,
                   std::span<Word16> v) {
    const PitchLag lag = pitchLagOf(lagIndex);
    // Offset m from the sub-frame's start: the past lies in the history, newest first, the present
    // in what v holds already.
    const auto excitationAt = [&](int m) {
        return m < 0 ? history[static_cast<std::size_t>(-m - 1)] : v[static_cast<std::size_t>(m)];
    };
    const int length = static_cast<int>(v.size());
    if (lag.thirds == 0) {
        // Writing in increasing i is required: whenever i - lag >= 0, the value read was already
        // written earlier in this loop.
        for (int i = 0; i < length; ++i) {
            v[static_cast<std::size_t>(i)] = excitationAt(i - lag.integer);
        }
        return lag.integer;
    }
    for (int i = 0; i < length; ++i) {
        // The taps read offsets i-lag-4 through i-lag+3, around the integer delay. The filter
        // index thirds + 2t picks entries 1,3,…,15 for one third and 2,4,…,16 for two thirds.
        const int first = i - lag.integer - kTapsBeforeDelay;
        Word32 sum = 0;
        for (int t = 0; t < kInterpTaps; ++t) {
            const Word16 tap = PitchInterpFilter[static_cast<std::size_t>(lag.thirds + 2 * t)];
            sum = fx_add32(sum, fx_mul(tap, excitationAt(first + t)));
        }
        // fx_mul doubles each product, so the high 16 bits hold the sum scaled by 1/32768, rounded
        // down.
        v[static_cast<std::size_t>(i)] = fx_high16(sum);
    }
    return lag.integer;
}

}  // namespace lowrate
