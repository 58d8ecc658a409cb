/*
 * Turns a three-sub-frame segment into LPC coefficients and weighting filters.
 * windowedAutocorrelation scales, windows and correlates the segment. levinsonDurbin solves it for
 * order-10 coefficients, falling back to a set kept across calls. setWeightingRows stores one
 * sub-frame's weighted numerator and denominator rows, and expandBandwidth prepares coefficients
 * for the LSP search.
 */
#include "codec/lowrate/lpc_analysis.h"

namespace lowrate {

Autocorrelation windowedAutocorrelation(std::span<Word16> segment) {
    fx_block_scale(segment);
    // The window is chosen by sub-frame length and indexed over the whole segment.
    const auto window = HammingWindow(segment.size() / 3);
    for (std::size_t n = 0; n < segment.size(); ++n) {
        segment[n] = fx_mul_q15(segment[n], window[n]);
    }
    Word32 r0 = fx_dot(segment, segment);
    // The white-noise correction raises R[0] by a fraction of itself, which keeps the recursion
    // better conditioned.
    r0 = fx_add32(r0, fx_mul32x16(r0, kWhiteNoiseFactor));
    // Every lag is shifted by the same e as R[0], so the ratios between the R[k] survive
    // normalisation.
    const int e = fx_norm32(r0);
    Autocorrelation R{};
    R[0] = fx_low16(fx_round_shift(fx_shl32(r0, e), 16));
    for (std::size_t k = 1; k <= kLspOrder; ++k) {
        const Word32 sum = fx_dot(segment, segment.subspan(k));
        R[k] = fx_low16(fx_round_shift(fx_mul32x16(fx_shl32(sum, e), LagWindow[k]), 16));
    }
    return R;
}

LpcCoefficients levinsonDurbin(const Autocorrelation& R, LpcCoefficients& lastStable) {
    Word16 E = R[0];
    // A silent window returns all zeros, a[0] included, and leaves lastStable as it was.
    if (E == 0) {
        return {};
    }
    std::array<Word16, kLspOrder> alpha{};
    for (std::size_t i = 0; i < kLspOrder; ++i) {
        Word32 acc = fx_shl16(R[i + 1], 14);
        for (std::size_t j = 0; j < i; ++j) {
            acc = fx_sub32(acc, fx_mul(alpha[j], R[i - j]));
        }
        acc = fx_shl32(acc, 2);
        // A reflection coefficient of magnitude 1 or more would make the filter unstable, so the
        // recursion stops and returns the last stable set.
        if (fx_magnitude(fx_high16(acc)) >= fx_magnitude(E)) {
            return lastStable;
        }
        const Word16 k = fx_div(acc, E);
        alpha[i] = fx_low16(fx_round_shift(k, 2));
        E = fx_low16(fx_round_up16(fx_sub32(fx_shl16(E, 16), fx_mul32x16(acc, k))));
        // The update below must read the coefficients from before this step; updating alpha in
        // place would mix old and new values.
        const std::array<Word16, kLspOrder> previous = alpha;
        for (std::size_t j = 0; j < i; ++j) {
            alpha[j] = fx_low16(
                fx_round_up16(fx_sub32(fx_shl16(previous[j], 16), fx_mul(k, previous[i - 1 - j]))));
        }
    }
    LpcCoefficients a{};
    a[0] = 8192;
    for (std::size_t k = 1; k <= kLspOrder; ++k) {
        // The recursion's coefficients enter a[k] negated.
        a[k] = fx_low16(-Word32{alpha[k - 1]});
    }
    // Only a completed recursion replaces the fallback.
    lastStable = a;
    return a;
}

void setWeightingRows(const LpcCoefficients& a, std::size_t subframe, WeightingRows& rows) {
    LpcCoefficients& numerator = rows.numerator[subframe];
    LpcCoefficients& denominator = rows.denominator[subframe];
    numerator[0] = a[0];
    denominator[0] = a[0];
    for (std::size_t k = 1; k <= kLspOrder; ++k) {
        numerator[k] = fx_mul_q15(a[k], WeightNumeratorPowers[k]);
        denominator[k] = fx_mul_q15(a[k], WeightDenominatorPowers[k]);
    }
}

LpcCoefficients expandBandwidth(const LpcCoefficients& a) {
    LpcCoefficients expanded = a;
    for (std::size_t k = 1; k <= kLspOrder; ++k) {
        expanded[k] = fx_mul_q15(a[k], LspExpansionPowers[k]);
    }
    return expanded;
}

}  // namespace lowrate
