// Fixed-codebook search: two pulses of one shared amplitude on the even or the odd positions,
// matched to the target once the scaled adaptive contribution has been removed from it.
#pragma once

#include "codec/lowrate/basic_ops.h"
#include "codec/lowrate/tolv_frame.h"

#include <span>

namespace lowrate {

// The first of the four amplitudes tried around the estimate closest to M, the first pulse's
// correlation, given the energy phi0 of the sharpened impulse response.
int firstTriedAmplitude(Word16 M, Word16 phi0);

// The pulses, in search order (not yet ordered for packing).
struct PulseChoice {
    int track = 0;
    PulseSlots slots;
    bool firstNegative = false;
    bool secondNegative = false;
    int fixedGainIndex = 0;
};

struct PulseSearchInput {
    std::span<const Word16> impulseResponse;  // h, Q12, one sub-frame
    std::span<const Word16> adaptiveVector;   // v of the chosen lag, unscaled
    int integerLag = 0;                       // T
    int pitchGainIndex = 0;
    Word16 sharpeningGain = 0;  // Q14, as buildExcitation will apply it
};

// Removes the adaptive contribution from target (in place) and searches the pulses against it.
PulseChoice pulseSearch(std::span<Word16> target, const PulseSearchInput& input);

}  // namespace lowrate
