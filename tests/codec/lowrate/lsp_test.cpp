// LSP stages: decoding with order repair and fallback, interpolation between frames, and the
// conversion to filter coefficients checked against the exact polynomial product.
#include "codec/lowrate/lsp_decoder.h"
#include "codec/lowrate/lsp_interpolation.h"
#include "codec/lowrate/lsp_to_lpc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace lowrate {
namespace {

// Every decoded vector is also stored as savedLsp, including a fallback. An out-of-order pair is
// replaced by its mean minus and plus 64. So in the second case 4096 and 1720, whose mean is 2908,
// become 2844 and 2972, a gap of 128. Equal neighbours are left alone.
TEST(DecodeLsp, RepairsAndFallsBack) {
    const LspVector saved = {1000, 2000, 4000, 6000, 9000, 13000, 16000, 19000, 23000, 27000};
    struct Case {
        const char* what;
        LspIndices indices;
        LspVector expected;
    };
    const Case cases[] = {
        {"first entries are ordered as they are",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {819, 1720, 3440, 5079, 8192, 12042, 14745, 18227, 22609, 26132}},
        {"4096 and 1720 are pushed apart to 2844 and 2972 before position 2 is compared",
         {7, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {2844, 2972, 3440, 5079, 8192, 12042, 14745, 18227, 22609, 26132}},
        {"equal neighbours are accepted",
         {0, 0, 0, 12, 9, 2, 0, 0, 0, 0},
         {819, 1720, 3440, 13680, 13680, 13844, 14745, 18227, 22609, 26132}},
        {"a repair that breaks the pair before it falls back to the saved vector",
         // 7208 and 3440 become 5260, 5388; then 5388 and 5079 become 5169, 5297, below 5260.
         {0, 15, 0, 0, 15, 7, 7, 7, 7, 7},
         saved},
    };
    for (const auto& c : cases) {
        LowRateState state;
        state.savedLsp = saved;
        decodeLsp(state, c.indices);
        EXPECT_EQ(state.currentLsp, c.expected) << c.what;
        EXPECT_EQ(state.savedLsp, c.expected) << c.what;
    }
}

// Indices are clamped to the sub-table. 99 on position 0 yields 4096, the same entry as index 7 in
// the repair cases, and −4 on position 1 yields 1720, index 0's entry.
TEST(DecodeLsp, IndicesBeyondTheSubtableStayInside) {
    LowRateState state;
    decodeLsp(state, {99, -4, 16, 16, 16, 8, 8, 8, 8, 8});
    const LspVector expected = {4096, 1720, 12697, 16138, 18432, 21299, 23756, 27443, 29081, 31375};
    // Position 0 and 1 are out of order after the lookup and get repaired like any other pair.
    EXPECT_EQ(state.currentLsp[0], 2844);
    EXPECT_EQ(state.currentLsp[1], 2972);
    EXPECT_TRUE(std::equal(expected.begin() + 2, expected.end(), state.currentLsp.begin() + 2));
}

LspVector randomOrderedVector(std::mt19937& rng) {
    // Values run from 1 to 32767 and are sorted. Duplicates are possible, so vectors are
    // non-decreasing rather than strictly increasing.
    std::uniform_int_distribution<int> value(1, 32767);
    LspVector v{};
    for (auto& x : v) {
        x = static_cast<Word16>(value(rng));
    }
    std::sort(v.begin(), v.end());
    return v;
}

// Sub-frames 0 to 2 weight previous and current 3:1, 1:1 and 1:3. Sub-frame 3 uses current times
// 32767/32768, rounded down. previousLsp takes the current vector only after sub-frame 3, so both
// are set again before each call.
TEST(InterpolateLsp, WeightsPerSubframe) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        LowRateState state;
        const LspVector previous = randomOrderedVector(rng);
        const LspVector current = randomOrderedVector(rng);
        for (int s = 0; s < 4; ++s) {
            state.previousLsp = previous;
            state.currentLsp = current;
            interpolateLsp(state, s);
            for (std::size_t k = 0; k < kLspOrder; ++k) {
                const long long p = previous[k];
                const long long c = current[k];
                const long long expected[] = {(3 * p + c) / 4, (p + c) / 2, (p + 3 * c) / 4,
                                              c * 32767 / 32768};
                ASSERT_EQ(state.subframeLsp[k], expected[s]) << "sub-frame " << s << " k " << k;
            }
            EXPECT_EQ(state.previousLsp, s == 3 ? current : previous) << s;
        }
    }
}

TEST(InterpolateLsp, FirstFrameKeepsTheVectorUntilTheLastSubframe) {
    LowRateState state;
    state.currentLsp = {1, 2, 4096, 8000, 12000, 16000, 20000, 24000, 28000, 32767};
    state.previousLsp = state.currentLsp;
    // With previous equal to current, the three weighted sub-frames give the vector back
    // unchanged.
    for (int s = 0; s < 3; ++s) {
        interpolateLsp(state, s);
        EXPECT_EQ(state.subframeLsp, state.currentLsp) << s;
    }
    // Scaling by 32767/32768 and rounding down lowers each entry by one, so 1 becomes 0 and 32767
    // becomes 32766.
    interpolateLsp(state, 3);
    const LspVector expected = {0, 1, 4095, 7999, 11999, 15999, 19999, 23999, 27999, 32766};
    EXPECT_EQ(state.subframeLsp, expected);
}

TEST(InterpolateLsp, UnorderedResultIsReportedOncePerPairAndKept) {
    LowRateState state;
    std::vector<std::string> lines;
    state.diagnostic = [&lines](std::string_view line) { lines.emplace_back(line); };
    // The vector has two descending pairs, 100, 50 and 400, 350, and each pair gives one line. The
    // interpolated vector is kept as it is, not repaired.
    state.previousLsp = {100, 50, 300, 400, 350, 600, 700, 800, 900, 1000};
    state.currentLsp = state.previousLsp;
    interpolateLsp(state, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{" unstable LSP !!!", " unstable LSP !!!"}));
    EXPECT_EQ(state.subframeLsp, state.previousLsp);

    lines.clear();
    // A strictly ascending vector gives no line.
    state.previousLsp = {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
    state.currentLsp = state.previousLsp;
    interpolateLsp(state, 0);
    EXPECT_TRUE(lines.empty());
}

// The coefficients of A(z) = (P(z) + Q(z)) / 2 with P = (1 + 1/z) times the factors of the even
// frequencies and Q = (1 - 1/z) times those of the odd ones, in double precision.
std::vector<double> exactLpc(const LspVector& lsp) {
    // Plain convolution of two coefficient lists.
    const auto multiply = [](std::vector<double> poly, std::vector<double> factor) {
        std::vector<double> out(poly.size() + factor.size() - 1, 0.0);
        for (std::size_t i = 0; i < poly.size(); ++i) {
            for (std::size_t j = 0; j < factor.size(); ++j) {
                out[i + j] += poly[i] * factor[j];
            }
        }
        return out;
    };
    std::vector<double> p = {1.0, 1.0};
    std::vector<double> q = {1.0, -1.0};
    for (std::size_t k = 0; k < kLspOrder; ++k) {
        // LSP values are fractions of π in Q15, so 32768 would be π.
        const double c = std::cos(std::numbers::pi * lsp[k] / 32768.0);
        auto& target = (k % 2 == 0) ? p : q;
        target = multiply(target, {1.0, -2.0 * c, 1.0});
    }
    // P and Q end with degree 11, with top coefficients +1 and −1 that cancel in the half-sum. So
    // only a[0] to a[10] are kept.
    std::vector<double> a(kLspOrder + 1);
    for (std::size_t k = 0; k <= kLspOrder; ++k) {
        a[k] = (p[k] + q[k]) / 2.0;
    }
    return a;
}

// Each frequency lies at 3000·k + 1800 with up to ±1200 of jitter. Rounds whose exact coefficients
// reach 3.9 in magnitude are skipped, since Q13 cannot hold them. Requiring more than 400 checked
// rounds keeps the skip from hollowing out the comparison. lspToLpc also replaces each subframeLsp
// entry with 32768·cos of its frequency, checked to within 3.5.
TEST(LspToLpc, MatchesTheExactPolynomialProduct) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> jitter(-1200, 1200);
    int checked = 0;
    for (int round = 0; round < 500; ++round) {
        // Frequencies spread over the band with random gaps, as decoded vectors are.
        LspVector lsp{};
        for (std::size_t k = 0; k < kLspOrder; ++k) {
            lsp[k] = static_cast<Word16>(3000 * static_cast<int>(k) + 1800 + jitter(rng));
        }
        const std::vector<double> exact = exactLpc(lsp);
        if (std::any_of(exact.begin(), exact.end(), [](double a) { return std::abs(a) >= 3.9; })) {
            continue;  // beyond the Q13 range of the coefficients
        }
        ++checked;
        LowRateState state;
        state.subframeLsp = lsp;
        lspToLpc(state);
        ASSERT_EQ(state.lpc[0], 8192);
        for (std::size_t k = 1; k <= kLspOrder; ++k) {
            ASSERT_NEAR(state.lpc[k], exact[k] * 8192.0, 4.0) << "k " << k << " round " << round;
        }
        for (std::size_t k = 0; k < kLspOrder; ++k) {
            ASSERT_NEAR(state.subframeLsp[k],
                        32768.0 * std::cos(std::numbers::pi * lsp[k] / 32768.0), 3.5);
        }
    }
    EXPECT_GT(checked, 400);
}

// Frequencies that are multiples of 128 fall exactly on the cosine table at index lsp/128. So the
// replaced values must equal the table entries, with no interpolation error. The largest index
// used here is 190.
TEST(LspToLpc, FrequenciesOnTheGridGiveTableCosines) {
    LowRateState state;
    for (std::size_t k = 0; k < kLspOrder; ++k) {
        state.subframeLsp[k] = static_cast<Word16>(128 * (20 * k + 10));
    }
    lspToLpc(state);
    for (std::size_t k = 0; k < kLspOrder; ++k) {
        EXPECT_EQ(state.subframeLsp[k], CosineTable[20 * k + 10]) << k;
    }
}

}  // namespace
}  // namespace lowrate
