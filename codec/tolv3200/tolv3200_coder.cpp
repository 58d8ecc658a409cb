#include "codec/tolv3200/tolv3200_coder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace transform {
namespace {

using namespace tolv3200;

constexpr std::int32_t kInitialYl = 34816;
constexpr std::int16_t kInitialYu = 544;
constexpr std::int16_t kSmallestYu = 544;
constexpr std::int16_t kLargestYu = 5120;
constexpr std::int16_t kFastScaleAp = 256;
constexpr std::int16_t kA2Limit = 12288;
constexpr std::int16_t kA1Bound = 15360;
constexpr std::int32_t kSlowSpeedY = 1536;
constexpr std::uint8_t kSignBit = 0x08;
constexpr std::uint8_t kCodewordMask = 0x0F;
constexpr std::int16_t kMagnitudeMask = 0x7FFF;

// Every stored value and named intermediate wraps to 16 bits.
constexpr std::int16_t s16(std::int32_t v) {
    return static_cast<std::int16_t>(v);
}

constexpr std::int32_t mul13(std::int32_t c, std::int32_t v) {
    return (c * v) >> 13;
}

constexpr bool hasMagnitude(std::int16_t dq) {
    return (dq & kMagnitudeMask) != 0;
}

// The codeword of a quantizer interval (QUAN over QTAB) for a difference at or above zero and
// for one below: the sign bit marks a negative one, and interval 0 of a positive difference is
// the negative codeword 15. Looked up, as the sign follows the signal.
constexpr std::array<std::array<std::uint8_t, QTAB.size() + 1>, 2> kCodewords{{
    {15, 1, 2, 3, 4, 5, 6, 7},
    {15, 14, 13, 12, 11, 10, 9, 8},
}};

// QUAN over the powers of two 1 to 16384: the bit width of v, 0 for v below 1. (The width of
// 2v + 1 is one more, and never needs the case of zero.)
std::int32_t quanPowersOfTwo(std::int32_t v) {
    static_assert(POW2.back() == 1 << (POW2.size() - 1));
    const auto bounded =
        static_cast<std::uint32_t>(std::clamp<std::int32_t>(v, 0, POW2.back() * 2 - 1));
    return static_cast<std::int32_t>(std::bit_width(2 * bounded + 1)) - 1;
}

// QUAN over QTAB as a table from the lowest level to the highest: below the lowest the interval
// is 0, from the highest on the last.
constexpr std::int32_t kLowestLevel = QTAB.front();
constexpr std::int32_t kHighestLevel = QTAB.back();
constexpr auto kQuantizerIntervals = [] {
    std::array<std::uint8_t, kHighestLevel - kLowestLevel + 1> intervals{};
    for (std::size_t k = 0; k < intervals.size(); ++k) {
        const auto v = static_cast<std::int32_t>(k) + kLowestLevel;
        std::uint8_t below = 0;
        for (const std::int16_t level : QTAB)
            below = static_cast<std::uint8_t>(below + (v >= level ? 1 : 0));
        intervals[k] = below;
    }
    return intervals;
}();

std::int32_t quanQuantizer(std::int32_t dln) {
    if (dln < kLowestLevel)
        return 0;
    return kQuantizerIntervals[static_cast<std::size_t>(std::min(dln, kHighestLevel) -
                                                        kLowestLevel)];
}

// A quantized difference's linear value: the negative zero counts as zero.
constexpr std::int32_t magnitudeValue(std::int16_t dq) {
    return dq == kNegativeZero ? 0 : dq;
}

// The signal estimates and the quantizer scale of the next sample, shared by encoder and decoder:
// the zero-predictor part SEZ, the full estimate SE and the scale factor Y.
struct Prediction {
    std::int16_t sez;
    std::int16_t se;
    std::int16_t y;
};

Prediction predict(const AdpcmState& st) {
    // A difference without magnitude adds nothing; the products are summed in pairs so that they
    // do not wait for each other.
    std::array<std::int32_t, 6> products{};
    for (std::size_t i = 0; i < st.b.size(); ++i)
        products[i] = mul13(st.b[i], magnitudeValue(st.dq[i]));
    const std::int32_t sezi =
        (products[0] + products[1]) + (products[2] + products[3]) + (products[4] + products[5]);
    const std::int16_t sezi16 = s16(sezi);
    const auto sez = s16(sezi16 >> 1);
    const auto se = s16(s16(sezi16 + mul13(st.a1, st.sr1) + mul13(st.a2, st.sr2)) >> 1);

    // Below the fast speed, the mix of the two scale factors; a negative difference rounds its
    // step up, which a zero one does not need.
    const auto locked = s16(st.yl >> 6);
    const auto dif = s16(st.yu - locked);
    const auto al = s16(st.ap >> 2);
    const auto mixed = s16(locked + ((dif * al + (dif < 0 ? 63 : 0)) >> 6));
    const std::int16_t y = st.ap < kFastScaleAp ? mixed : st.yu;
    return {sez, se, y};
}

// The quantized difference of a codeword at scale y, two's complement with 0x8000 as negative
// zero. Branch-free, as the sign follows the signal.
std::int16_t reconstruct(std::uint8_t codeword, std::int16_t y) {
    const std::int32_t negative = -static_cast<std::int32_t>((codeword & kSignBit) != 0);
    const auto dql = s16(DQLN[codeword] + (y >> 2));
    const auto dex = s16((dql >> 7) & 15);
    const auto dqt = s16(128 + (dql & 127));
    // The exponent of a reachable scale stays below 15; the mask keeps the shift defined.
    const auto m = s16((dqt << 7) >> ((14 - dex) & 15));
    // A step has a magnitude of 1 at least; without one, the sign makes a negative zero.
    const bool step = dql >= 0;
    const std::int32_t magnitude = step ? m : 0;
    const std::int32_t negativeZero = step ? 0 : negative & kNegativeZero;
    return s16(((magnitude ^ negative) - negative) | negativeZero);
}

// The second pole coefficient adapted to a difference: leaked, moved by the first coefficient's
// sign agreement and by the sign agreement two samples back, and limited. Branch-free, as the
// signs follow the signal.
std::int16_t adaptA2(const AdpcmState& st, std::int16_t pk0, std::int16_t pks1, bool moved) {
    const auto leaked = s16(st.a2 - (st.a2 >> 7));
    const auto fa1 = pks1 == 1 ? st.a1 : s16(-st.a1);
    // FA1 >> 5 is limited to -256 below -8191 and to 255 above 8191.
    const auto a2p = s16(leaked + std::clamp(fa1 >> 5, -256, 255));
    // Moved by 128 against or with the sign two samples back, then limited to +-12288.
    const std::int32_t toward = (pk0 ^ st.pk2) == 1 ? -128 : 128;
    const auto limited =
        s16(std::clamp(a2p + toward, -std::int32_t{kA2Limit}, std::int32_t{kA2Limit}));
    return moved ? limited : leaked;
}

// Reconstructs SR from the codeword and adapts the scale factors, the predictor coefficients,
// the histories and the speed control to it.
std::int16_t update(std::uint8_t codeword, const Prediction& p, AdpcmState& st) {
    const std::int16_t dq = reconstruct(codeword, p.y);
    const auto sr = s16(p.se + magnitudeValue(dq));
    const auto dqsez = s16(sr - p.se + p.sez);

    const std::int32_t wi = W[codeword] * 32;  // full width: W x 32 exceeds 16 bits
    const std::int16_t fi = F[codeword];

    const std::int16_t pk0 = dqsez < 0 ? 1 : 0;
    st.yu = std::clamp(s16(p.y + ((wi - p.y) >> 5)), kSmallestYu, kLargestYu);
    st.yl = st.yl + st.yu + ((-st.yl) >> 6);

    const std::int16_t pks1 = pk0 ^ st.pk1;
    const bool moved = dqsez != 0;
    const std::int16_t a2p = adaptA2(st, pk0, pks1, moved);
    st.a2 = a2p;

    auto a1 = s16(st.a1 - (st.a1 >> 8));
    a1 = s16(a1 + (moved ? (pks1 == 0 ? 192 : -192) : 0));
    const auto a1Bound = s16(kA1Bound - a2p);
    st.a1 = std::clamp(a1, s16(-a1Bound), a1Bound);

    const std::int32_t adaptB = hasMagnitude(dq) ? 128 : 0;
    for (std::size_t i = 0; i < st.b.size(); ++i) {
        const std::int32_t sameSign = s16(dq ^ st.dq[i]) >= 0 ? adaptB : -adaptB;
        st.b[i] = s16(st.b[i] - (st.b[i] >> 8) + sameSign);
    }

    const std::array<std::int16_t, 6> older = st.dq;
    st.dq = {dq, older[0], older[1], older[2], older[3], older[4]};
    st.sr2 = st.sr1;
    st.sr1 = sr;
    st.pk2 = st.pk1;
    st.pk1 = pk0;

    st.dms = s16(st.dms + ((fi - st.dms) >> 5));
    st.dml = s16(st.dml + (((fi << 2) - st.dml) >> 7));

    const bool fast = (p.y < kSlowSpeedY) | (std::abs((st.dms << 2) - st.dml) >= (st.dml >> 3));
    st.ap = s16(st.ap + (((fast ? 512 : 0) - st.ap) >> 4));
    return sr;
}

}  // namespace

void Tolv3200InitState(AdpcmState& state) {
    state = AdpcmState{};
    state.yl = kInitialYl;
    state.yu = kInitialYu;
}

std::uint8_t Tolv3200EncodeSample(std::int16_t x, AdpcmState& state) {
    const Prediction p = predict(state);
    const auto d = s16(x - p.se);
    const auto dqm = s16(std::abs(d));
    const std::int32_t exp = quanPowersOfTwo(dqm >> 1);
    const auto mant = s16(((dqm << 7) >> exp) & 127);
    const auto dln = s16(exp * 128 + mant - (p.y >> 2));
    const std::uint8_t codeword = kCodewords[d < 0 ? 1 : 0][quanQuantizer(dln)];
    update(codeword, p, state);
    return codeword;
}

std::int16_t Tolv3200DecodeSample(std::uint8_t codeword, AdpcmState& state) {
    const Prediction p = predict(state);
    return update(codeword & kCodewordMask, p, state);
}

}  // namespace transform
