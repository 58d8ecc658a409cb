// The synthesis filter against a double-precision recursion, and the output clamp.
#include "codec/lowrate/synthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace lowrate {
namespace {

TEST(ScaleOutputSample, ShiftsAndClamps) {
    struct Case {
        Word16 y;
        int shift;
        Word16 expected;
    };
    // Each case is y shifted left and then clamped: 16383 << 1 is 32766, 16384 << 1 would be 32768
    // and clamps to 32767, and -16385 << 1 would be -32770 and clamps to -32768; a shift of 16
    // still clamps rather than wraps.
    const Case cases[] = {
        {16383, 1, 32766}, {16384, 1, 32767},   {-16385, 1, -32768}, {-16384, 1, -32768},
        {-1, 1, -2},       {0, 1, 0},           {1234, 0, 1234},     {1000, 4, 16000},
        {3000, 4, 32767},  {-32768, 0, -32768}, {-2, 16, -32768},    {1, 16, 32767},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scaleOutputSample(c.y, c.shift), c.expected) << c.y << " << " << c.shift;
    }
}

// 1/A(z) in double precision with the same Q13 coefficients.
std::vector<double> exactSynthesis(const std::array<Word16, kLspOrder + 1>& a,
                                   const std::vector<Word16>& input) {
    // y[n] = x[n] - sum of a[k]/8192 · y[n-k], where k <= n means the filter starts from zero
    // memory.
    std::vector<double> y(input.size());
    for (std::size_t n = 0; n < input.size(); ++n) {
        double acc = input[n];
        for (std::size_t k = 1; k <= kLspOrder && k <= n; ++k) {
            acc -= a[k] / 8192.0 * y[n - k];
        }
        y[n] = acc;
    }
    return y;
}

TEST(Synthesise, FollowsTheAllPoleRecursion) {
    // Two resonances, well inside the unit circle: (1 - 1.6 cos(0.3) z^-1 + 0.64 z^-2)(1 + 0.5
    // z^-2).
    const double c = 1.6 * std::cos(0.3);
    std::array<Word16, kLspOrder + 1> a{};
    // The product expanded: 1 - c z^-1 + 1.14 z^-2 - 0.5c z^-3 + 0.32 z^-4; the higher
    // coefficients stay zero.
    const double poly[] = {1.0, -c, 0.64 + 0.5, -0.5 * c, 0.32};
    for (std::size_t k = 0; k < 5; ++k) {
        // Rounded to Q13, so a[0] is 8192 and 1.14 becomes 9339.
        a[k] = static_cast<Word16>(std::lround(poly[k] * 8192.0));
    }
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> sample(-3000, 3000);
    std::vector<Word16> input(240);
    for (auto& x : input) {
        x = static_cast<Word16>(sample(rng));
    }
    const std::vector<double> exact = exactSynthesis(a, input);

    // Four sub-frames of 60 in a row: the memory carries over between calls.
    LowRateState state;
    state.lpc = a;
    state.subframeLength = 60;
    std::vector<Word16> out(240);
    for (std::size_t s = 0; s < 4; ++s) {
        // Each sub-frame's input goes to the start of the excitation buffer, which synthesise
        // filters.
        std::copy_n(input.begin() + static_cast<long>(60 * s), 60, state.excitation.begin());
        // A shift of 0 leaves the filtered samples unscaled, so they compare directly with the
        // exact recursion.
        synthesise(state, std::span(out).subspan(60 * s, 60), 0);
    }
    for (std::size_t n = 0; n < out.size(); ++n) {
        // The tolerance of 4 allows for the fixed-point filter's rounding.
        ASSERT_NEAR(out[n], exact[n], 4.0) << n;
    }
    // The memory holds the last ten outputs, newest first.
    for (std::size_t k = 0; k < kLspOrder; ++k) {
        EXPECT_EQ(state.synthesisMemory[k], out[239 - k]) << k;
    }
}

TEST(Synthesise, OutputIsTheFilteredSampleShiftedAndClamped) {
    LowRateState state;
    // With lpc[0] at 8192, that is 1.0 in Q13, and the test expects each output to equal the input
    // merely shifted and clamped.
    state.lpc[0] = 8192;
    state.subframeLength = 40;
    const Word16 values[] = {16383, 16384, -16385, -7, 0, 20000, -20000};
    for (std::size_t i = 0; i < 40; ++i) {
        state.excitation[i] = values[i % std::size(values)];
    }
    std::vector<Word16> out(40);
    synthesise(state, out, 1);
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(out[i], scaleOutputSample(values[i % std::size(values)], 1)) << i;
    }
    EXPECT_EQ(out[0], 32766);
    EXPECT_EQ(out[1], 32767);
    EXPECT_EQ(out[2], -32768);
}

}  // namespace
}  // namespace lowrate
