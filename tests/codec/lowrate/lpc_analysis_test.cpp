// The encoder's front half: pre-filter, analysis windows, autocorrelation, Levinson-Durbin, LSP
// conversion and quantisation, and the silent input's listed values.
#include "codec/lowrate/lpc_analysis.h"
#include "codec/lowrate/analysis_tables.h"
#include "codec/lowrate/encoder.h"
#include "codec/lowrate/lsp_quantiser.h"
#include "codec/lowrate/lsp_to_lpc.h"
#include "codec/lowrate/prefilter.h"
#include "codec/lowrate/subframe_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace lowrate {
namespace {

// Each window covers three sub-frames: 180 samples for the long one and 120 for the short one.
// Both start at 2621. The long window is symmetric about its middle, so indices 87 and 92, which
// sum to 179, must hold the same value.
TEST(AnalysisWindow, ListedEntries) {
    const auto longWindow = HammingWindow(60);
    const auto shortWindow = HammingWindow(40);
    ASSERT_EQ(longWindow.size(), 180u);
    ASSERT_EQ(shortWindow.size(), 120u);
    EXPECT_EQ(longWindow.front(), 2621);
    EXPECT_EQ(shortWindow.front(), 2621);
    EXPECT_EQ(*std::max_element(longWindow.begin(), longWindow.end()), 32765);
    EXPECT_EQ(*std::max_element(shortWindow.begin(), shortWindow.end()), 32762);
    EXPECT_EQ(longWindow[87], 32710);
    EXPECT_EQ(longWindow[92], 32710);
    for (std::size_t n = 0; n < 180; ++n) {
        EXPECT_EQ(longWindow[n], longWindow[179 - n]) << n;
    }
}

// Adds 32768 to turn signed samples into the biased unsigned form the pre-filter reads, so 0
// becomes 32768. A fresh PrefilterState on each call starts every run from zero memory.
std::vector<Word16> prefiltered(const std::vector<int>& signedSamples) {
    std::vector<std::uint16_t> biased;
    for (const int s : signedSamples) {
        biased.push_back(static_cast<std::uint16_t>(s + 32768));
    }
    std::vector<Word16> out(biased.size());
    PrefilterState state;
    prefilter(state, biased, out);
    return out;
}

// A constant input acts as a step: the first output is half the step, and after 4000 samples the
// DC has decayed to within 1 of zero. A silent input must stay exactly zero throughout, with no
// offset from rounding.
TEST(Prefilter, RemovesDcAndHalvesHighFrequencies) {
    const std::vector<Word16> dc = prefiltered(std::vector<int>(4000, 10000));
    EXPECT_NEAR(dc[0], 5000, 1);  // the step passes at half gain
    EXPECT_LE(std::abs(int{dc.back()}), 1);

    std::vector<int> nyquist;
    for (int n = 0; n < 4000; ++n) {
        nyquist.push_back(n % 2 == 0 ? 8000 : -8000);
    }
    const std::vector<Word16> high = prefiltered(nyquist);
    // |H(-1)| = 2 / (1 + 0.9921875) at a gain of one half.
    EXPECT_NEAR(std::abs(int{high.back()}), 8000.0 / 1.9921875, 2.0);

    const std::vector<Word16> silence = prefiltered(std::vector<int>(100, 0));
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](Word16 s) { return s == 0; }));
}

// The loud copy is eight times the quiet one, at most about 900·8 = 7200, which stays within 16
// bits. Identical results show the normalisation cancels the overall level. Every other lag must
// stay below the zero-lag value.
TEST(Autocorrelation, IndependentOfTheInputLevel) {
    std::vector<Word16> quiet(180);
    for (std::size_t n = 0; n < quiet.size(); ++n) {
        quiet[n] = static_cast<Word16>(std::lround(700 * std::sin(0.3 * static_cast<double>(n)) +
                                                   200 * std::sin(1.7 * static_cast<double>(n))));
    }
    std::vector<Word16> loud(quiet.size());
    std::transform(quiet.begin(), quiet.end(), loud.begin(),
                   [](Word16 s) { return static_cast<Word16>(s * 8); });
    const Autocorrelation R = windowedAutocorrelation(quiet);
    EXPECT_EQ(R, windowedAutocorrelation(loud));
    EXPECT_GE(R[0], 16384);  // normalised
    for (std::size_t k = 1; k <= kLspOrder; ++k) {
        EXPECT_LT(std::abs(int{R[k]}), int{R[0]}) << k;
    }
}

// Reference recursion in double precision.
std::array<double, kLspOrder + 1> referenceLpc(const Autocorrelation& R) {
    std::array<double, kLspOrder + 1> a{1.0};
    double E = R[0];
    // Uses A(z) = 1 + Σ a_j z^−j. Each step forms the reflection k = −(R[i] + Σ a_j R[i−j]) / E.
    // It adds k times the mirrored coefficient to each earlier one, stores k as the newest, and
    // shrinks the error E by 1 − k².
    for (std::size_t i = 1; i <= kLspOrder; ++i) {
        double acc = R[i];
        for (std::size_t j = 1; j < i; ++j) {
            acc += a[j] * R[i - j];
        }
        const double k = -acc / E;
        std::array<double, kLspOrder + 1> next = a;
        for (std::size_t j = 1; j < i; ++j) {
            next[j] = a[j] + k * a[i - j];
        }
        next[i] = k;
        a = next;
        E *= 1 - k * k;
    }
    return a;
}

// Each case is a damped resonance. The zero lag gets 2000 more than the scale of the others (32000
// against 30000), a small white-noise floor. Coefficients are Q13, so 8192 is 1.0, and each must
// lie within 24 of the double-precision result scaled by 8192.
TEST(LevinsonDurbin, MatchesTheRecursionInDoublePrecision) {
    // Autocorrelations r^k cos(theta k) of damped resonances over a little white noise.
    const double cases[][2] = {{0.5, 0.0}, {0.9, 0.4}, {0.8, 2.0}, {0.95, 1.0}, {0.7, 3.0}};
    for (const auto& c : cases) {
        Autocorrelation R{};
        R[0] = 32000;
        for (std::size_t k = 1; k <= kLspOrder; ++k) {
            const double kk = static_cast<double>(k);
            R[k] =
                static_cast<Word16>(std::lround(30000 * std::pow(c[0], kk) * std::cos(c[1] * kk)));
        }
        LpcCoefficients lastStable{};
        const LpcCoefficients a = levinsonDurbin(R, lastStable);
        const auto expected = referenceLpc(R);
        ASSERT_EQ(a[0], 8192);
        for (std::size_t k = 1; k <= kLspOrder; ++k) {
            EXPECT_NEAR(a[k], expected[k] * 8192, 24) << "r " << c[0] << ", k " << k;
        }
        EXPECT_EQ(lastStable, a) << "a completed recursion becomes the fallback";
    }
}

// An all-zero window returns all-zero coefficients, a[0] included, and leaves the fallback
// untouched. When the first reflection has magnitude one or more, the result is the stored
// fallback and the fallback is not overwritten. The last case puts both R[0] and R[1] at −32768.
TEST(LevinsonDurbin, SilentAndUnstableWindows) {
    LpcCoefficients fallback{};
    fallback[0] = 8192;
    fallback[1] = -1234;

    LpcCoefficients lastStable = fallback;
    EXPECT_EQ(levinsonDurbin(Autocorrelation{}, lastStable), LpcCoefficients{});
    EXPECT_EQ(lastStable, fallback) << "a silent window leaves the fallback alone";

    struct Case {
        const char* what;
        Autocorrelation R;
    };
    const Case unstable[] = {
        {"first reflection of magnitude one", {1000, 1000}},
        {"first reflection beyond one", {1000, -1500}},
        {"R[0] at the 16-bit limit, |R[1]| equal", {-32768, -32768}},
    };
    for (const auto& c : unstable) {
        lastStable = fallback;
        EXPECT_EQ(levinsonDurbin(c.R, lastStable), fallback) << c.what;
        EXPECT_EQ(lastStable, fallback) << c.what;
    }
}

// A biased-sample reader of one constant value.
SampleReader constantReader(std::uint16_t value, std::size_t count) {
    // Each call fills at most the remaining count and returns how many samples it wrote. Once
    // count samples have been delivered, every later call returns 0, which ends the input.
    return [value, left = count](std::span<std::uint16_t> out) mutable {
        const std::size_t n = std::min(out.size(), left);
        std::fill_n(out.begin(), n, value);
        left -= n;
        return n;
    };
}

// All-zero coefficients give sum and difference polynomials of constant magnitude 2048, and ten
// roots about 2980 apart. The encoder, fed the biased zero 32768, must reach the same indices in
// both modes and leave every weighting row and the stable fallback at zero. Its currentLsp is the
// codebook vector rebuilt from those indices, not the roots themselves.
TEST(SilentInput, ListedAnalysisValues) {
    const LpcCoefficients silent{};
    const LspPolynomials p = lspPolynomials(silent);
    EXPECT_EQ(p.sum, (LspPolynomial{-2048, 2048, -2048, 2048, -2048}));
    EXPECT_EQ(p.difference, (LspPolynomial{2048, 2048, 2048, 2048, 2048}));
    EXPECT_EQ(evaluateLspPolynomial(p.sum, 0), 1023);

    const auto roots = findLspRoots(silent);
    ASSERT_TRUE(roots.has_value());
    EXPECT_EQ(*roots,
              (LspVector{2979, 5959, 8938, 11917, 14894, 17873, 20853, 23832, 26810, 29789}));
    EXPECT_EQ(quantiseLsp(*roots), (LspIndices{5, 13, 10, 10, 11, 5, 5, 5, 5, 5}));

    for (const Mode mode : {Mode::tolv480, Mode::tolv720}) {
        // A new state for each mode, so nothing carries over from the first run to the second.
        auto state = std::make_unique<EncoderState>();
        resetEncoder(*state, mode);
        loadFirstBlock(state->input, constantReader(32768, 1000));
        for (std::size_t s = 0; s < kSubframesPerFrame; ++s) {
            analyseSubframe(*state, s);
            EXPECT_EQ(state->analysis.rows.numerator[s], LpcCoefficients{}) << s;
            EXPECT_EQ(state->analysis.rows.denominator[s], LpcCoefficients{}) << s;
        }
        EXPECT_EQ(state->analysis.lastStable, LpcCoefficients{});
        EXPECT_EQ(state->shared.frame.lspIndices, (LspIndices{5, 13, 10, 10, 11, 5, 5, 5, 5, 5}));
        EXPECT_EQ(state->shared.currentLsp,
                  (LspVector{2785, 6062, 8601, 12042, 15155, 18022, 20316, 24166, 27115, 29409}));
    }
}

// The coefficients the decoder derives from an LSP vector.
LpcCoefficients lpcOf(const LspVector& lsp) {
    // Runs the decoder's own conversion. lspToLpc also overwrites subframeLsp with cosines, so the
    // vector goes into a state that is thrown away.
    LowRateState state;
    state.subframeLsp = lsp;
    lspToLpc(state);
    return state.lpc;
}

// The first case is the vector the silent input decodes to. Each vector is converted to
// coefficients and searched again. The search must return ten ascending roots, each within 32 of
// its starting value, even when two of them lie closer than one grid step.
TEST(LspConversion, RecoversTheFrequenciesOfAFilter) {
    const LspVector cases[] = {
        {2785, 6062, 8601, 12042, 15155, 18022, 20316, 24166, 27115, 29409},
        {1500, 2500, 5000, 7000, 9800, 13000, 17000, 21000, 25000, 29000},
        // Two roots within one grid interval of 4/256.
        {1500, 1750, 5000, 7000, 9800, 10000, 17000, 21000, 25000, 29000},
        {2000, 3600, 6500, 9000, 11500, 14200, 17500, 20500, 24500, 28000},
        {2500, 3000, 6000, 7500, 12000, 13500, 19000, 20000, 26000, 27500},
    };
    for (const auto& lsp : cases) {
        const auto roots = findLspRoots(lpcOf(lsp));
        ASSERT_TRUE(roots.has_value()) << lsp[0] << ", " << lsp[1];
        EXPECT_TRUE(ascending(*roots));
        for (std::size_t k = 0; k < kLspOrder; ++k) {
            EXPECT_NEAR((*roots)[k], lsp[k], 32) << "root " << k << " of case " << lsp[1];
        }
    }
}

TEST(LspConversion, OverflowWhenTheGridRunsOut) {
    // A filter with no sign changes in its sum polynomial: the search never finds ten roots.
    LpcCoefficients a{};
    a[0] = 8192;
    a[1] = 8191;
    a[10] = -8192;
    // Without ten roots the search returns an empty optional rather than a partial vector.
    EXPECT_FALSE(findLspRoots(a).has_value());
}

// Each root maps to the nearest entry of its own sub-table. At an exact midpoint the lower index
// wins: 3768 is 328 from both 3440 and 4096 and takes 6. Values outside the sub-table take its
// first or its highest index.
TEST(LspQuantiser, NearestEntryFirstOnTies) {
    LspVector roots{2785, 6062, 8601, 12042, 15155, 18022, 20316, 24166, 27115, 29409};
    EXPECT_EQ(quantiseLsp(roots), (LspIndices{5, 13, 10, 10, 11, 5, 5, 5, 5, 5}));
    roots[0] = 3768;   // midway between 3440 (6) and 4096 (7)
    roots[1] = 0;      // below the whole sub-table
    roots[9] = 32767;  // above it
    const LspIndices indices = quantiseLsp(roots);
    EXPECT_EQ(indices[0], 6);
    EXPECT_EQ(indices[1], 0);
    EXPECT_EQ(indices[9], 7);
}

TEST(FrameLsp, OverflowKeepsTheSavedVectorAndThePreviousIndices) {
    auto state = std::make_unique<EncoderState>();
    std::vector<std::string> lines;
    // Collects each diagnostic line so the overflow report can be compared word for word.
    state->shared.diagnostic = [&](std::string_view line) { lines.emplace_back(line); };
    resetEncoder(*state, Mode::tolv480);
    const LspVector saved{2000, 3600, 6500, 9000, 11500, 14200, 17500, 20500, 24500, 28000};
    const LspIndices previous{1, 2, 3, 4, 5, 6, 7, 0, 1, 2};
    state->shared.savedLsp = saved;
    state->shared.currentLsp = {};
    state->shared.frame.lspIndices = previous;

    LpcCoefficients noRoots{};
    noRoots[0] = 8192;
    noRoots[1] = 8191;
    noRoots[10] = -8192;
    // With no roots found, the encoder reloads currentLsp from savedLsp, keeps the previous
    // frame's indices and reports " OverFlow" exactly once.
    quantiseFrameLsp(*state, noRoots);
    EXPECT_EQ(state->shared.currentLsp, saved);
    EXPECT_EQ(state->shared.frame.lspIndices, previous);
    EXPECT_EQ(lines, std::vector<std::string>{" OverFlow"});

    // A filter with ten roots quantises them and rebuilds the vector as the decoder does.
    lines.clear();
    // After the first call currentLsp already equals saved, so these checks rest on the new
    // indices. Each component must be exactly the codebook entry at LspSubtableStart[k] plus its
    // index, and within 700 of the vector the filter was built from.
    quantiseFrameLsp(*state, lpcOf(saved));
    EXPECT_TRUE(lines.empty());
    const LspIndices indices = state->shared.frame.lspIndices;
    for (std::size_t k = 0; k < kLspOrder; ++k) {
        const auto entry = LspCodebook[static_cast<std::size_t>(LspSubtableStart[k] + indices[k])];
        EXPECT_EQ(state->shared.currentLsp[k], entry) << k;
        EXPECT_LE(std::abs(entry - saved[k]), 700) << k;
    }
}

}  // namespace
}  // namespace lowrate
