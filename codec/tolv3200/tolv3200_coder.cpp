#include "codec/tolv3200/tolv3200_coder.h"

#include <algorithm>
#include <cstdlib>
#include <span>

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

// QUAN over an ascending table: the smallest i with v < table[i], or the table's size when
// there is none, that is the number of levels at or below v (counted without branches).
std::int32_t quan(std::int32_t v, std::span<const std::int16_t> table) {
    std::int32_t below = 0;
    for (const std::int16_t level : table)
        below += v >= level ? 1 : 0;
    return below;
}

// The signal estimates and the quantizer scale of the next sample, shared by encoder and decoder:
// the zero-predictor part SEZ, the full estimate SE and the scale factor Y.
struct Prediction {
    std::int16_t sez;
    std::int16_t se;
    std::int16_t y;
};

Prediction predict(const AdpcmState& st) {
    std::int32_t sezi = 0;
    for (std::size_t i = 0; i < st.b.size(); ++i)
        sezi += hasMagnitude(st.dq[i]) ? mul13(st.b[i], st.dq[i]) : 0;
    const std::int16_t sezi16 = s16(sezi);
    const auto sez = s16(sezi16 >> 1);
    const auto se = s16(s16(sezi16 + mul13(st.a1, st.sr1) + mul13(st.a2, st.sr2)) >> 1);

    std::int16_t y = st.yu;
    if (st.ap < kFastScaleAp) {
        y = s16(st.yl >> 6);
        const auto dif = s16(st.yu - y);
        const auto al = s16(st.ap >> 2);
        if (dif > 0)
            y = s16(y + ((dif * al) >> 6));
        else if (dif < 0)
            y = s16(y + ((dif * al + 63) >> 6));
    }
    return {sez, se, y};
}

// The quantized difference of a codeword at scale y, two's complement with 0x8000 as negative
// zero.
std::int16_t reconstruct(std::uint8_t codeword, std::int16_t y) {
    const bool negative = (codeword & kSignBit) != 0;
    const auto dql = s16(DQLN[codeword] + (y >> 2));
    if (dql < 0)
        return negative ? kNegativeZero : std::int16_t{0};
    const auto dex = s16((dql >> 7) & 15);
    const auto dqt = s16(128 + (dql & 127));
    const auto m = s16((dqt << 7) >> (14 - dex));
    return negative ? s16(-m) : m;
}

// Reconstructs SR from the codeword and adapts the scale factors, the predictor coefficients,
// the histories and the speed control to it.
std::int16_t update(std::uint8_t codeword, const Prediction& p, AdpcmState& st) {
    const std::int16_t dq = reconstruct(codeword, p.y);
    const std::int16_t sr = hasMagnitude(dq) ? s16(p.se + dq) : p.se;
    const auto dqsez = s16(sr - p.se + p.sez);

    const std::int32_t wi = W[codeword] * 32;  // full width: W x 32 exceeds 16 bits
    const std::int16_t fi = F[codeword];

    const std::int16_t pk0 = dqsez < 0 ? 1 : 0;
    st.yu = std::clamp(s16(p.y + ((wi - p.y) >> 5)), kSmallestYu, kLargestYu);
    st.yl = st.yl + st.yu + ((-st.yl) >> 6);

    const std::int16_t pks1 = pk0 ^ st.pk1;
    auto a2p = s16(st.a2 - (st.a2 >> 7));
    if (dqsez != 0) {
        const auto fa1 = pks1 == 1 ? st.a1 : s16(-st.a1);
        if (fa1 < -8191)
            a2p = s16(a2p - 256);
        else if (fa1 > 8191)
            a2p = s16(a2p + 255);
        else
            a2p = s16(a2p + (fa1 >> 5));
        if ((pk0 ^ st.pk2) == 1) {
            if (a2p <= -12160)
                a2p = -kA2Limit;
            else if (a2p >= 12416)
                a2p = kA2Limit;
            else
                a2p = s16(a2p - 128);
        } else {
            if (a2p <= -12416)
                a2p = -kA2Limit;
            else if (a2p >= 12160)
                a2p = kA2Limit;
            else
                a2p = s16(a2p + 128);
        }
    }
    st.a2 = a2p;

    auto a1 = s16(st.a1 - (st.a1 >> 8));
    if (dqsez != 0)
        a1 = s16(pks1 == 0 ? a1 + 192 : a1 - 192);
    const auto a1Bound = s16(kA1Bound - a2p);
    st.a1 = std::clamp(a1, s16(-a1Bound), a1Bound);

    const bool adaptB = hasMagnitude(dq);
    for (std::size_t i = 0; i < st.b.size(); ++i) {
        const std::int32_t sameSign = s16(dq ^ st.dq[i]) >= 0 ? 128 : -128;
        st.b[i] = s16(st.b[i] - (st.b[i] >> 8) + (adaptB ? sameSign : 0));
    }

    std::copy_backward(st.dq.begin(), st.dq.end() - 1, st.dq.end());
    st.dq[0] = dq;
    st.sr2 = st.sr1;
    st.sr1 = sr;
    st.pk2 = st.pk1;
    st.pk1 = pk0;

    st.dms = s16(st.dms + ((fi - st.dms) >> 5));
    st.dml = s16(st.dml + (((fi << 2) - st.dml) >> 7));

    if (p.y < kSlowSpeedY || std::abs((st.dms << 2) - st.dml) >= (st.dml >> 3))
        st.ap = s16(st.ap + ((512 - st.ap) >> 4));
    else
        st.ap = s16(st.ap + ((-st.ap) >> 4));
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
    const std::int32_t exp = quan(dqm >> 1, POW2);
    const auto mant = s16(((dqm << 7) >> exp) & 127);
    const auto dln = s16(exp * 128 + mant - (p.y >> 2));
    const std::int32_t i = quan(dln, QTAB);
    std::uint8_t codeword = 0;
    if (d < 0)
        codeword = static_cast<std::uint8_t>(15 - i);
    else
        codeword = static_cast<std::uint8_t>(i == 0 ? 15 : i);
    update(codeword, p, state);
    return codeword;
}

std::int16_t Tolv3200DecodeSample(std::uint8_t codeword, AdpcmState& state) {
    const Prediction p = predict(state);
    return update(codeword & kCodewordMask, p, state);
}

}  // namespace transform
