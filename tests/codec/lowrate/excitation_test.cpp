// Excitation stages: lag indices, the adaptive vector, pulses with pitch sharpening, and the
// history update.
#include "codec/lowrate/excitation.h"
#include "codec/lowrate/adaptive_vector.h"
#include "codec/lowrate/history.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lowrate {
namespace {

// Indices 0..191 step by a third from lag 13 (index / 3 whole samples plus index % 3 thirds, so
// 190 gives 76 1/3); 192..255 are whole lags 77..140; indices outside 0..255 are clamped to its
// ends.
TEST(PitchLag, IndicesToLags) {
    struct Case {
        int index, integer, thirds;
    };
    const Case cases[] = {
        {0, 13, 0},    {1, 13, 1},   {2, 13, 2},    {3, 14, 0},  {190, 76, 1},
        {191, 76, 2},  {192, 77, 0}, {255, 140, 0}, {-8, 13, 0},  // below 0: the shortest lag
        {262, 140, 0},                                            // above 255: the longest lag
    };
    for (const auto& c : cases) {
        const PitchLag lag = pitchLagOf(c.index);
        EXPECT_EQ(lag.integer, c.integer) << c.index;
        EXPECT_EQ(lag.thirds, c.thirds) << c.index;
    }
}

// An odd sub-frame's 4-bit code is relative to the sub-frame before it, index = previous + delta −
// 8, so 100 with 0 gives 92 and 255 with 15 gives 262, left unclamped for pitchLagOf; an even
// sub-frame's index is its own code.
TEST(PitchLag, DeltaCodesFollowThePreviousSubframe) {
    struct Case {
        int previousCode, deltaCode, index;
    };
    const Case cases[] = {{100, 8, 100}, {100, 0, 92}, {100, 15, 107}, {255, 15, 262}, {3, 0, -5}};
    for (const auto& c : cases) {
        for (int odd : {1, 3}) {
            TolvFrame frame;
            frame.subframes[static_cast<std::size_t>(odd - 1)].lagCode = c.previousCode;
            frame.subframes[static_cast<std::size_t>(odd)].lagCode = c.deltaCode;
            EXPECT_EQ(lagIndexOf(frame, odd), c.index) << c.previousCode << " " << c.deltaCode;
            EXPECT_EQ(lagIndexOf(frame, odd - 1), c.previousCode);
        }
    }
}

// The past excitation (oldest first) followed by the vector being built, as one buffer.
std::vector<Word16> referenceAdaptiveVector(const std::array<Word16, kHistoryLength>& history,
                                            int lagIndex, std::size_t length) {
    // History is kept newest first, so reversing it gives an oldest-first buffer; each new sample
    // is appended, which lets lags shorter than the sub-frame read samples of the vector being
    // built.
    std::vector<Word32> buffer(history.rbegin(), history.rend());
    const auto past = static_cast<long>(buffer.size());
    const PitchLag lag = pitchLagOf(lagIndex);
    for (std::size_t i = 0; i < length; ++i) {
        const long now = past + static_cast<long>(i);
        if (lag.thirds == 0) {
            buffer.push_back(buffer[static_cast<std::size_t>(now - lag.integer)]);
            continue;
        }
        // Fractional lag: eight taps from now − integer − 4 to now − integer + 3, with coefficient
        // thirds + 2t, summed, doubled, shifted down by 16 and cut to 16 bits.
        long long sum = 0;
        for (int t = 0; t < 8; ++t) {
            const long m = now - lag.integer - 4 + t;
            sum += 2LL * PitchInterpFilter[static_cast<std::size_t>(lag.thirds + 2 * t)] *
                   buffer[static_cast<std::size_t>(m)];
        }
        buffer.push_back(static_cast<Word16>(static_cast<std::uint16_t>(sum >> 16)));
    }
    return {buffer.begin() + past, buffer.end()};
}

// A random history for each index, seeded so that failures repeat; every index up to kMaxLagIndex
// must match the reference for both sub-frame lengths, and the return must be the whole part of
// the lag.
TEST(AdaptiveVector, EveryLagIndexMatchesTheContinuousBuffer) {
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> sample(-12000, 12000);
    for (std::size_t length : {std::size_t{40}, std::size_t{60}}) {
        for (int index = 0; index <= kMaxLagIndex; ++index) {
            std::array<Word16, kHistoryLength> history{};
            for (auto& h : history) {
                h = static_cast<Word16>(sample(rng));
            }
            std::vector<Word16> v(length);
            const int lag = adaptiveVector(history, index, v);
            EXPECT_EQ(lag, pitchLagOf(index).integer);
            ASSERT_EQ(v, referenceAdaptiveVector(history, index, length))
                << "index " << index << " length " << length;
        }
    }
}

TEST(AdaptiveVector, ShortFractionalLagReadsTheVectorBeingBuilt) {
    // Only the newest past sample is set. Lag 13 1/3 reaches it from samples 9..16; every later
    // non-zero sample can only come from the vector itself.
    std::array<Word16, kHistoryLength> history{};
    history[0] = 10000;
    // Filled with −1 so that each zero checked below proves the sample was written.
    std::vector<Word16> v(40, Word16{-1});
    ASSERT_EQ(adaptiveVector(history, 1, v), 13);
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(v[i], 0) << i;
    }
    for (std::size_t i = 9; i <= 16; ++i) {
        // Only one tap is non-zero: tap t = 16 − i reaches the newest past sample, giving
        // coefficient index 1 + 2(16 − i), so i = 9 uses index 15 and i = 16 uses index 1.
        EXPECT_EQ(v[i], (2 * PitchInterpFilter[1 + 2 * (16 - i)] * 10000) >> 16) << i;
    }
    // Samples 17 and 18 read only v[0..8], all zero; from 19 on, the taps reach v[9] and later.
    EXPECT_EQ(v[17], 0);
    EXPECT_EQ(v[18], 0);
    int laterNonZero = 0;
    for (std::size_t i = 19; i < v.size(); ++i) {
        laterNonZero += v[i] != 0 ? 1 : 0;
    }
    EXPECT_GT(laterNonZero, 10);
}

// With history[i] = i + 1 the newest sample is 1 and the thirteenth newest is 13; whole lag 13
// copies those oldest first and then copies its own output, so v repeats 13, 12, ..., 1 every 13
// samples.
TEST(AdaptiveVector, WholeLagShorterThanTheSubframeRepeats) {
    std::array<Word16, kHistoryLength> history{};
    for (std::size_t i = 0; i < history.size(); ++i) {
        history[i] = static_cast<Word16>(i + 1);
    }
    std::vector<Word16> v(60);
    ASSERT_EQ(adaptiveVector(history, 0, v), 13);
    for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i], static_cast<Word16>(13 - i % 13)) << i;
    }
}

// A sub-frame with silent history, so that the excitation is the pulse vector alone.
LowRateState pulseOnlyState(int subframeLength, Word16 sharpeningGain, SubframeParams params) {
    // Only the sub-frame length, the sharpening gain and sub-frame 0's parameters are set;
    // everything else keeps the defaults of LowRateState.
    LowRateState state;
    state.subframeLength = subframeLength;
    state.sharpeningGain = sharpeningGain;
    state.frame.subframes[0] = params;
    return state;
}

// Q14 product: a gain of 16384 leaves the pulse unchanged.
Word16 sharpened(Word16 pulse, Word16 gain) {
    return static_cast<Word16>((static_cast<long long>(pulse) * gain) >> 14);
}

// A pulse at 2 with whole lag 13 is repeated at 15 and 28, each time multiplied by the sharpening
// gain, so the third carries its square; the next repeat, 41, and the second pulse, 50, fall
// beyond 40.
TEST(BuildExcitation, PitchSharpeningRepeatsWithTheSquareOfTheFactor) {
    for (const Word16 gain : {Word16{16384}, Word16{12000}, Word16{4915}}) {
        SubframeParams p;
        p.lagCode = 0;  // lag 13, no fraction
        p.pitchGainIndex = 10;
        p.track = 0;
        p.slots = splitPairCode(PairBase[1] + (25 - 1));  // positions 2 and 50, beyond 40
        p.fixedGainIndex = 23;
        LowRateState state = pulseOnlyState(40, gain, p);
        buildExcitation(state, 0);
        const Word16 amplitude = FixedGainTable[23];
        std::vector<Word16> expected(40, 0);
        expected[2] = amplitude;
        expected[15] = sharpened(amplitude, gain);
        expected[28] = sharpened(expected[15], gain);
        EXPECT_EQ(std::vector<Word16>(state.excitation.begin(), state.excitation.begin() + 40),
                  expected)
            << gain;
        // Afterwards the sharpening gain for the next sub-frame is this sub-frame's pitch gain
        // from the table.
        EXPECT_EQ(state.sharpeningGain, PitchGainTable[10]);
    }
}

TEST(BuildExcitation, PulsesSignsAndTracks) {
    struct Case {
        int length, track, pairCode;
        bool firstNegative, secondNegative;
        int fixedGainIndex;
        std::vector<std::pair<std::size_t, Word16>> pulses;
    };
    const Case cases[] = {
        {60, 0, 0, false, true, 5, {{0, 9}, {2, -9}}},
        {60, 1, 434, true, false, 0, {{57, -1}, {59, 1}}},
        {40, 1, 28, true, true, 22, {{1, -4582}}},  // slot 29 lies beyond a 40-sample sub-frame
        {40, 0, 433, false, false, 3, {}},          // slots 27 and 29, both beyond
        {60, 0, 511, false, false, 4, {{56, 6}}},  // the second slot of codes above 434 lies beyond
        {60, 0, 0, false, false, 24, {}},          // gain indices beyond the table give no pulse
        {60, 1, 100, true, true, 31, {}},
    };
    for (const auto& c : cases) {
        SubframeParams p;
        // Lag 140 is longer than either sub-frame length, so no pulse is repeated inside the
        // sub-frame.
        p.lagCode = 255;  // lag 140: no sharpening
        p.pitchGainIndex = 15;
        p.track = c.track;
        p.slots = splitPairCode(c.pairCode);
        p.firstNegative = c.firstNegative;
        p.secondNegative = c.secondNegative;
        p.fixedGainIndex = c.fixedGainIndex;
        LowRateState state = pulseOnlyState(c.length, kUnitSharpeningGain, p);
        // Pre-filled with 777 so that the cases without pulses prove the whole sub-frame is
        // overwritten with zeros.
        state.excitation.fill(777);
        buildExcitation(state, 0);
        std::vector<Word16> expected(static_cast<std::size_t>(c.length), 0);
        for (const auto& [position, value] : c.pulses) {
            expected[position] = value;
        }
        EXPECT_EQ(
            std::vector<Word16>(state.excitation.begin(), state.excitation.begin() + c.length),
            expected)
            << "pair code " << c.pairCode;
        EXPECT_EQ(state.sharpeningGain, kUnitSharpeningGain);  // 18432 limited to 1.0
    }
}

// Fixed gain index 30 gives no pulses, so for each of the 16 pitch gain indices the excitation
// must be the adaptive vector times the table gain, shifted down by 14.
TEST(BuildExcitation, AdaptivePartScaledByThePitchGain) {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> sample(-8000, 8000);
    for (int gainIndex = 0; gainIndex < 16; ++gainIndex) {
        SubframeParams p;
        p.lagCode = 150;
        p.pitchGainIndex = gainIndex;
        p.fixedGainIndex = 30;  // no pulses
        LowRateState state = pulseOnlyState(60, kUnitSharpeningGain, p);
        for (auto& h : state.history) {
            h = static_cast<Word16>(sample(rng));
        }
        std::vector<Word16> v(60);
        // Sub-frame 0 is even, so its lag index is its code, 150, passed directly here.
        adaptiveVector(state.history, 150, v);
        buildExcitation(state, 0);
        const long long g = PitchGainTable[static_cast<std::size_t>(gainIndex)];
        for (std::size_t n = 0; n < 60; ++n) {
            const long long expected = (g * v[n]) >> 14;
            ASSERT_EQ(state.excitation[n], expected) << gainIndex << " " << n;
        }
    }
}

// The first length samples of the excitation go to the front reversed, newest first (history[j] =
// excitation[length − 1 − j]), and the older history moves back by length, dropping its oldest
// entries.
TEST(UpdateHistory, NewestSampleFirst) {
    for (const int length : {40, 60}) {
        LowRateState state;
        state.subframeLength = length;
        for (std::size_t i = 0; i < kHistoryLength; ++i) {
            state.history[i] = static_cast<Word16>(1000 + i);
        }
        for (std::size_t n = 0; n < state.excitation.size(); ++n) {
            state.excitation[n] = static_cast<Word16>(n + 1);
        }
        updateHistory(state);
        const auto len = static_cast<std::size_t>(length);
        for (std::size_t j = 0; j < len; ++j) {
            EXPECT_EQ(state.history[j], static_cast<Word16>(len - j)) << length << " " << j;
        }
        for (std::size_t i = len; i < kHistoryLength; ++i) {
            EXPECT_EQ(state.history[i], static_cast<Word16>(1000 + i - len)) << length << " " << i;
        }
    }
}

}  // namespace
}  // namespace lowrate
