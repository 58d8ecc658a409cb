// Perceptual weighting, open-loop and closed-loop pitch search, and the gain search.
#include "codec/lowrate/adaptive_vector.h"
#include "codec/lowrate/closed_loop_pitch.h"
#include "codec/lowrate/impulse_filtering.h"
#include "codec/lowrate/open_loop_pitch.h"
#include "codec/lowrate/perceptual_weighting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace lowrate {
namespace {

// Even sub-frames search around the open-loop lag, clamped to indices 0 to 255; an open-loop lag
// of 0 searches 0 to 30. Odd sub-frames search previousIndex − 8 to + 7, the sixteen delta codes,
// cut at 0 and 255.
TEST(ClosedLoopPitch, IndexRanges) {
    struct Case {
        int subframe;
        int openLoopLag;
        int previousIndex;
        int lo;
        int hi;
    };
    const Case cases[] = {
        {0, 20, 0, 12, 30},     // lags 17..23 in thirds
        {2, 77, 0, 189, 195},   // 76 and 76 1/3 .. 80
        {0, 140, 0, 249, 255},  // 252..258 clamped
        {2, 14, 0, 0, 30},      // -6..12 clamped
        {0, 0, 0, 0, 30},       // no open-loop lag
        {0, 76, 0, 180, 198},   // the last lag searched in thirds
        {1, 0, 3, 0, 10},       // delta range cut at 0
        {3, 0, 250, 242, 255},  // and at 255
        {1, 0, 100, 92, 107},   // delta codes 0..15
    };
    for (const auto& c : cases) {
        const LagIndexRange range = lagIndexRange(c.subframe, c.openLoopLag, c.previousIndex);
        EXPECT_EQ(range.lo, c.lo) << "s " << c.subframe << ", lag " << c.openLoopLag;
        EXPECT_EQ(range.hi, c.hi) << "s " << c.subframe << ", lag " << c.openLoopLag;
    }
}

// Runs the lag search with a score that peaks at `peak`, recording the indices scored.
std::vector<int> scoredIndices(LagIndexRange range, int peak, int* best) {
    // The score falls by 10 per index away from peak, so the best result is whichever scored index
    // lies nearest peak.
    std::vector<int> scored;
    *best = searchLagIndex(range, [&](int i) {
        scored.push_back(i);
        return 1000 - 10 * std::abs(i - peak);
    });
    return scored;
}

// Pass one steps by 3, one whole lag each time. Pass two visits the indices within 4 of the best,
// skipping those pass one already scored. Here 21 scores 990 against 980 for 24, so pass two
// covers 17 to 25 and finds 22 at 1000.
TEST(ClosedLoopPitch, WholeLagsFirstThenThirdsAroundTheBest) {
    int best = 0;
    // Open-loop lag 20: pass 1 scores the whole lags 17..23.
    auto scored = scoredIndices({12, 30}, 22, &best);
    ASSERT_GE(scored.size(), 7u);
    EXPECT_EQ(std::vector<int>(scored.begin(), scored.begin() + 7),
              (std::vector<int>{12, 15, 18, 21, 24, 27, 30}));
    // Pass 2 around 21: 17..25 without the whole lags.
    EXPECT_EQ(std::vector<int>(scored.begin() + 7, scored.end()),
              (std::vector<int>{17, 19, 20, 22, 23, 25}));
    EXPECT_EQ(best, 22);

    // Open-loop lag 77: 190 and 191 only when the best is 189.
    scored = scoredIndices({189, 195}, 194, &best);
    EXPECT_EQ(scored, (std::vector<int>{189, 192, 193, 194, 195}));
    EXPECT_EQ(best, 194);
    scored = scoredIndices({189, 195}, 150, &best);
    EXPECT_EQ(std::vector<int>(scored.begin(), scored.begin() + 5),
              (std::vector<int>{189, 192, 193, 194, 195}));
    EXPECT_NE(std::find(scored.begin(), scored.end(), 190), scored.end());
    EXPECT_NE(std::find(scored.begin(), scored.end(), 191), scored.end());
    EXPECT_EQ(best, 189);

    // Equal scores: the lower index stays.
    best = searchLagIndex({0, 30}, [](int) { return 5; });
    EXPECT_EQ(best, 0);
}

std::vector<Word16> randomVector(std::size_t n, int amplitude, unsigned seed) {
    // Seeded, so each seed gives the same vector on every run.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<Word16> v(n);
    for (auto& x : v) {
        x = static_cast<Word16>(d(rng));
    }
    return v;
}

// A Q12 impulse response with h[0] = 4096, oscillating and decaying by 0.8 per sample.
std::vector<Word16> decayingResponse(std::size_t n) {
    std::vector<Word16> h(n);
    for (std::size_t i = 0; i < n; ++i) {
        h[i] = static_cast<Word16>(std::lround(4096 * std::pow(0.8, static_cast<double>(i)) *
                                               std::cos(0.5 * static_cast<double>(i))));
    }
    return h;
}

// The target is the filtered vector scaled by table entry j, with 16384 taken as a gain of one,
// and the search must recover j. A target of opposite sign correlates negatively with the filtered
// vector, and the search then leaves index 0.
TEST(GainSearch, PicksTheGainThatScaledTheTarget) {
    const std::size_t length = 60;
    const auto h = decayingResponse(length);
    const auto v = randomVector(length, 3000, 5);
    std::vector<Word16> y(length);
    filterThroughImpulseResponse(h, v, length, 13, y);
    for (const int j : {0, 3, 8, 12, 15}) {
        std::vector<Word16> target(length);
        for (std::size_t n = 0; n < length; ++n) {
            target[n] =
                static_cast<Word16>(y[n] * PitchGainTable[static_cast<std::size_t>(j)] / 16384);
        }
        EXPECT_EQ(gainSearch(target, h, v, length).index, j);
    }
    // A target opposed to the vector keeps the gain at zero.
    std::vector<Word16> opposed(length);
    std::transform(y.begin(), y.end(), opposed.begin(),
                   [](Word16 s) { return static_cast<Word16>(-s); });
    EXPECT_EQ(gainSearch(opposed, h, v, length).index, 0);
}

// The target is built from the history at a known lag index and gain index 10. The search must
// recover both and leave the chosen lag's vector in v. Even sub-frames code the full index; odd
// ones code index − previousIndex + 8, for example 57 − 60 + 8 = 5.
TEST(ClosedLoopPitch, FindsTheLagThatBuiltTheTarget) {
    const auto historyValues = randomVector(kHistoryLength, 4000, 9);
    std::array<Word16, kHistoryLength> history{};
    std::copy(historyValues.begin(), historyValues.end(), history.begin());
    struct Case {
        std::size_t length;
        int subframe;
        int lagIndex;  // what built the target
        int openLoopLag;
        int previousIndex;
    };
    const Case cases[] = {
        {60, 0, 100, 46, 0},   // lag 46 1/3, thirds searched
        {60, 0, 210, 95, 0},   // whole lag 95
        {40, 1, 57, 0, 60},    // delta code 5
        {40, 3, 200, 0, 193},  // delta code 15
    };
    for (const auto& c : cases) {
        const auto h = decayingResponse(c.length);
        std::vector<Word16> built(c.length);
        adaptiveVector(history, c.lagIndex, built);
        std::vector<Word16> target(c.length);
        filterThroughImpulseResponse(h, built, c.length, 13, target);
        for (auto& t : target) {
            t = static_cast<Word16>(t * PitchGainTable[10] / 16384);
        }
        std::vector<Word16> v(c.length);
        const PitchChoice choice =
            closedLoopPitch(history, target, h, c.subframe, c.openLoopLag, c.previousIndex, v);
        EXPECT_EQ(choice.lagIndex, c.lagIndex);
        EXPECT_EQ(choice.gainIndex, 10);
        EXPECT_EQ(v, built) << "the chosen index's vector stays for the pulse search";
        EXPECT_EQ(choice.integerLag, pitchLagOf(c.lagIndex).integer);
        const int expectedCode =
            c.subframe % 2 == 0 ? c.lagIndex : c.lagIndex - c.previousIndex + 8;
        EXPECT_EQ(choice.lagCode, expectedCode);
    }
}

// A pulse train of period `period` (with a little noise) before and through one half-frame,
// block-scaled as the open-loop search scales its buffer.
std::vector<Word16> pulseTrain(std::size_t halfFrame, int period, unsigned seed) {
    // Adds +12000 every period samples and −5000 one sample later, over noise of ±300. The whole
    // buffer is then block-scaled.
    auto x = randomVector(kOpenLoopHistory + halfFrame, 300, seed);
    for (std::size_t n = 0; n < x.size(); n += static_cast<std::size_t>(period)) {
        x[n] = static_cast<Word16>(x[n] + 12000);
        if (n + 1 < x.size()) {
            x[n + 1] = static_cast<Word16>(x[n + 1] - 5000);
        }
    }
    fx_block_scale(x);
    return x;
}

TEST(OpenLoopPitch, FindsThePeriodPreferringShortLags) {
    // Periods with at least two pulses in the half-frame and its delayed copy; multiples of each
    // period correlate as well, and the shorter lag wins.
    for (const std::size_t half : {std::size_t{120}, std::size_t{80}}) {
        for (const int period : {18, 25, 40, 57, 75, 90}) {
            const auto x = pulseTrain(half, period, static_cast<unsigned>(period));
            EXPECT_EQ(halfFrameLag(x), period) << "half-frame " << half;
        }
    }
    // An all-zero buffer gives lag 0.
    const std::vector<Word16> silent(kOpenLoopHistory + 120, 0);
    EXPECT_EQ(halfFrameLag(silent), 0);
}

// After the search, the buffer's first kOpenLoopHistory samples must equal the input's last ones
// exactly. So the history moves forward for the next frame without the scaling the search applies.
TEST(OpenLoopPitch, ScalesOnlyItsOwnBufferAndKeepsTheHistoryUnscaled) {
    const std::size_t length = 40;
    OpenLoopPitchState state;
    const auto values = randomVector(kOpenLoopHistory + 4 * length, 100, 3);
    std::copy(values.begin(), values.end(), state.buffer.begin());
    openLoopPitch(state, length);
    EXPECT_TRUE(std::equal(values.end() - kOpenLoopHistory, values.end(), state.buffer.begin()));
}

// weightFrame writes the same 160 weighted samples, four sub-frames of 40, into the target and
// into the open-loop frame. openLoopPitch scales only its own buffer, so running it afterwards
// must leave the target as it was.
TEST(PerceptualWeighting, TargetAndOpenLoopBufferHoldTheSameWeightedSamples) {
    InputRing ring;
    ring.subframeLength = 40;
    const auto samples = randomVector(ring.samples.size(), 2000, 4);
    std::copy(samples.begin(), samples.end(), ring.samples.begin());
    WeightingRows rows;
    for (std::size_t s = 0; s < 4; ++s) {
        rows.numerator[s] = {8192, -4000, 1000};
        rows.denominator[s] = {8192, -2000, 300};
    }
    WeightingState weighting;
    OpenLoopPitchState openLoop;
    weightFrame(weighting, ring, rows, openLoopFrame(openLoop, 40));
    const std::vector<Word16> weighted(weighting.target.begin(), weighting.target.begin() + 160);
    EXPECT_TRUE(std::equal(weighted.begin(), weighted.end(), openLoopFrame(openLoop, 40).begin()));
    openLoopPitch(openLoop, 40);
    EXPECT_TRUE(std::equal(weighted.begin(), weighted.end(), weighting.target.begin()))
        << "the open-loop search must not scale the target";
    // The first weighted sample is the input itself (all memories zero).
    EXPECT_EQ(weighted[0], frameSample(ring, 0));
}

TEST(PerceptualWeighting, ImpulseResponseOfAFlatFilterIsTheUnitImpulse) {
    LpcCoefficients flat{};
    flat[0] = 8192;
    WeightingRows rows;
    rows.numerator[1] = flat;
    rows.denominator[1] = flat;
    WeightingState state;
    impulseResponse(state, flat, rows, 1, 60);
    EXPECT_EQ(state.impulseResponse[0], 4096);
    EXPECT_TRUE(std::all_of(state.impulseResponse.begin() + 1, state.impulseResponse.end(),
                            [](Word16 v) { return v == 0; }));

    // One pole at 0.5: h[n] = 4096 / 2^n.
    LpcCoefficients pole = flat;
    pole[1] = -4096;
    impulseResponse(state, pole, rows, 1, 60);
    for (std::size_t n = 0; n < 12; ++n) {
        EXPECT_EQ(state.impulseResponse[n], 4096 >> n) << n;
    }
}

// The memory holds 800 as the last output, and the pole at 0.5 rings from it. That ringing is
// subtracted from sub-frame 0's target only. The weighting error filter's own output memory must
// stay zero, so working out the ringing does not advance the filter.
TEST(PerceptualWeighting, TargetLosesTheZeroInputResponse) {
    LpcCoefficients pole{};
    pole[0] = 8192;
    pole[1] = -4096;
    WeightingRows rows;
    rows.numerator[0] = {8192};
    rows.denominator[0] = {8192};
    WeightingState state;
    state.target.fill(1000);
    FilterMemory memory{};
    memory[0] = 800;  // the last synthesised sample
    makeTarget(state, memory, pole, rows, 0, 40);
    // The ringing of the pole is 800·0.5^(n+1).
    for (std::size_t n = 0; n < 8; ++n) {
        EXPECT_EQ(state.target[n], 1000 - (800 >> (n + 1))) << n;
    }
    EXPECT_EQ(state.target[40], 1000) << "only sub-frame 0 changes";
    EXPECT_EQ(state.error.output, FilterMemory{}) << "the filter state itself is untouched";
}

}  // namespace
}  // namespace lowrate
