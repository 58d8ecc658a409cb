/*
 * Converts the sub-frame's interpolated LSP vector into state.lpc, with a[0] = 8192. Each
 * frequency is replaced in place by its cosine, so subframeLsp holds cosines afterwards. The even-
 * and odd-indexed cosines are each multiplied out into a Q22 half polynomial, and the two halves
 * combine into a[1..10].
 */
#include "codec/lowrate/lsp_to_lpc.h"

#include <algorithm>

namespace lowrate {

namespace {

// Coefficients 0..5 of one of the two symmetric half polynomials, Q22.
using HalfPolynomial = std::array<Word32, 6>;

constexpr Word32 kOneQ22 = 4194304;
constexpr Word32 kTwoQ22 = 8388608;
constexpr int kLastCosineSegment = static_cast<int>(kCosineTableSize) - 2;
constexpr int kQ22ToQ13Shift = 10;

Word16 cosineOf(Word16 frequency) {
    const auto& table = CosineTable;
    // The top bits of t select a table segment, clamped so i + 1 stays inside the table; the next
    // 15 bits are the Q15 fraction for linear interpolation between the two entries.
    const Word32 t = fx_mul(frequency, 256);
    const auto i = static_cast<std::size_t>(std::clamp(t >> 16, 0, kLastCosineSegment));
    const auto fraction = fx_low16((t >> 1) & 0x7FFF);
    const Word16 slope = fx_low16(table[i + 1] - table[i]);
    return fx_low16(table[i] + fx_mul_q15(slope, fraction));
}

// x·256 of the sign-extended value, that is 2x in Q22 for a Q15 cosine.
constexpr Word32 twiceQ22(Word16 x) {
    return Word32{x} * 256;
}

// The product of the factors (1 - 2 q z^-1 + z^-2) for q = q[first], q[first + 2], ..., q[8 or 9],
// in the symmetric half form.
HalfPolynomial halfPolynomial(const LspVector& q, std::size_t first) {
    const Word16 x = q[first];
    const Word16 y = q[first + 2];
    const Word16 z = q[first + 4];
    HalfPolynomial f{};
    // The coefficients from the first cosines are written directly; multiplyByFactor then applies
    // z and the last two cosines in place.
    f[0] = kOneQ22;
    f[1] = fx_sub32(-twiceQ22(x), fx_mul32x16(kTwoQ22, y));
    f[2] = fx_sub32(kTwoQ22, fx_mul32x16(-(Word32{x} * 512), y));
    f[3] = -twiceQ22(x) - twiceQ22(y);
    f[4] = kOneQ22;
    f[5] = -twiceQ22(x) - twiceQ22(y) - twiceQ22(z);

    const auto multiplyByFactor = [&f](Word16 cosine, std::size_t highest) {
        // Running m downward means each update reads f[m-1] and f[m-2] before this factor changes
        // them.
        for (std::size_t m = highest; m >= 2; --m) {
            const Word32 update =
                fx_sub32(f[m - 2], fx_mul32x16(fx_add32(f[m - 1], f[m - 1]), cosine));
            f[m] = fx_add32(f[m], update);
        }
        f[1] = fx_sub32(f[1], fx_mul32x16(fx_add32(f[0], f[0]), cosine));
    };
    multiplyByFactor(z, 4);
    multiplyByFactor(q[first + 6], 5);
    multiplyByFactor(q[first + 8], 5);
    return f;
}

}  // namespace

void lspToLpc(LowRateState& state) {
    LspVector& q = state.subframeLsp;
    for (Word16& value : q) {
        value = cosineOf(value);
    }
    const HalfPolynomial f1 = halfPolynomial(q, 0);
    const HalfPolynomial f2 = halfPolynomial(q, 1);

    auto& a = state.lpc;
    a[0] = kLpcUnit;
    for (std::size_t k = 1; k <= 5; ++k) {
        // For k up to 5, adding f1's neighbours and subtracting f2's multiplies back the factors
        // (1 + z^-1) and (1 - z^-1).
        const Word32 sum = fx_sub32(fx_add32(fx_add32(f1[k], f1[k - 1]), f2[k]), f2[k - 1]);
        a[k] = fx_low16(fx_round_shift(sum, kQ22ToQ13Shift));
    }
    for (std::size_t k = 6; k <= kLspOrder; ++k) {
        // a[6..10] mirror the first half with j = 10 - k: k = 6 uses f1[4] and f1[5].
        const std::size_t j = kLspOrder - k;
        const Word32 sum = fx_sub32(fx_add32(fx_add32(f1[j], f1[j + 1]), f2[j]), f2[j + 1]);
        a[k] = fx_low16(fx_round_shift(sum, kQ22ToQ13Shift));
    }
}

}  // namespace lowrate
