/*
 * Builds one sub-frame's excitation for the decoder and for the encoder's local decoder. The
 * adaptive vector is read from the excitation history at the sub-frame's lag and scaled by the
 * table pitch gain. Two signed pulses of the table fixed gain are added, each repeated every lag.
 * lagIndexOf resolves the odd sub-frames' lags, which are coded as deltas from the previous
 * sub-frame. The pitch gain a call keeps becomes the next call's sharpening gain, so sub-frames
 * must be built in order.
 */
#include "codec/lowrate/excitation.h"

#include "codec/lowrate/adaptive_vector.h"

#include <algorithm>
#include <span>

namespace lowrate {

namespace {

// Bias of the delta lag code: a code of 8 repeats the previous lag, and previous code 40 with
// delta code 5 gives 40 + 5 - 8 = 37.
constexpr int kDeltaLagBias = 8;

using PulseVector = std::array<Word16, kMaxSubframeLength>;

// A position outside 0..length-1 is dropped silently; a negative pulse stores the amplitude
// negated and kept to 16 bits.
void placePulse(PulseVector& pv, int position, int length, Word16 amplitude, bool negative) {
    if (position >= 0 && position < length) {
        pv[static_cast<std::size_t>(position)] = negative ? fx_low16(-amplitude) : amplitude;
    }
}

}  // namespace

int lagIndexOf(const TolvFrame& frame, int s) {
    const int code = frame.subframes[static_cast<std::size_t>(s)].lagCode;
    if (s % 2 == 0) {
        return code;
    }
    return fx_low16(frame.subframes[static_cast<std::size_t>(s - 1)].lagCode + code -
                    kDeltaLagBias);
}

void buildExcitation(LowRateState& state, int s) {
    const SubframeParams& params = state.frame.subframes[static_cast<std::size_t>(s)];
    const int length = state.subframeLength;
    const std::span<Word16> excitation(state.excitation.data(), static_cast<std::size_t>(length));

    // adaptiveVector fills excitation with the adaptive vector; the lag it returns sets the
    // spacing of the pulse repeats below.
    const int lag = adaptiveVector(state.history, lagIndexOf(state.frame, s), excitation);

    PulseVector pv{};
    const bool knownGain = params.fixedGainIndex >= 0 &&
                           params.fixedGainIndex < static_cast<int>(FixedGainTable.size());
    const Word16 amplitude =
        knownGain ? FixedGainTable[static_cast<std::size_t>(params.fixedGainIndex)] : Word16{0};
    // Position is 2·slot + track: slot 5 on track 1 lands on sample 11.
    placePulse(pv, 2 * params.slots.first + params.track, length, amplitude, params.firstNegative);
    placePulse(pv, 2 * params.slots.second + params.track, length, amplitude,
               params.secondNegative);

    // Pitch sharpening: each pulse recurs every lag, the later copies built from the earlier ones.
    for (int n = lag; n < length; ++n) {
        // pv[n - lag] may itself have been raised earlier in this loop. With lag 20, a pulse at 3
        // gets copies at 23 and 43 scaled by gain and gain squared. When lag is at least the
        // sub-frame length, nothing repeats.
        auto& pulse = pv[static_cast<std::size_t>(n)];
        pulse = fx_low16(pulse +
                         fx_mul_q14(pv[static_cast<std::size_t>(n - lag)], state.sharpeningGain));
    }

    // An out-of-range pitch gain index is clamped to the table's ends, unlike the fixed gain
    // index, which gives zero.
    const Word16 pitchGain = PitchGainTable[static_cast<std::size_t>(
        std::clamp(params.pitchGainIndex, 0, static_cast<int>(PitchGainTable.size()) - 1))];
    for (std::size_t n = 0; n < excitation.size(); ++n) {
        // Each sample becomes pitchGain times the adaptive sample (Q14 product) plus the sharpened
        // pulse, kept to 16 bits.
        excitation[n] = fx_low16(fx_mul_q14(pitchGain, excitation[n]) + pv[n]);
    }
    // The limit of 16384 (1.0 in Q14) stops the next sub-frame's pulse copies from growing.
    state.sharpeningGain = std::min(pitchGain, kUnitSharpeningGain);
}

}  // namespace lowrate
