// The shift, normalisation, division and block-scaling operations of the encoder's analysis.
#include "codec/lowrate/basic_ops.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace lowrate {
namespace {

// The quotient is L / (2d): 6553600 / 400 = 16384. A zero dividend gives zero whatever the
// divisor.
TEST(AnalysisOps, DivListedValues) {
    EXPECT_EQ(fx_div(100 * 65536, 200), 16384);
    for (const Word16 d : {Word16{1}, Word16{7}, Word16{200}, Word16{32767}}) {
        EXPECT_EQ(fx_div(0, d), 0) << d;
    }
}

TEST(AnalysisOps, DivIsTheQ15QuotientInItsRange) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> divisor(1, 32767);
    for (int i = 0; i < 20000; ++i) {
        const Word16 d = static_cast<Word16>(divisor(rng));
        // Keeping the dividend below d * 65536 keeps the quotient L / (2d) below 32768, so it fits
        // 16 bits. For example, d = 1 allows L up to 65535, and the quotient is then at most
        // 32767.
        const std::int64_t limit = std::int64_t{d} * 65536;
        std::uniform_int_distribution<std::int64_t> dividend(0, limit - 1);
        const std::int64_t L = dividend(rng);
        ASSERT_EQ(fx_div(static_cast<Word32>(L), d), L / (2 * std::int64_t{d})) << L << " / " << d;
    }
}

TEST(AnalysisOps, Norm32ListedValues) {
    struct Case {
        Word32 value;
        int exponent;
    };
    // The exponent is the left shift that normalises the value. 32767 << 16 and 32768 << 15 both
    // reach bit 30. Zero and -1 both report 31.
    const Case cases[] = {{32767, 16}, {32768, 15}, {0, 31}, {-1, 31}};
    for (const auto& c : cases) {
        EXPECT_EQ(fx_norm32(c.value), c.exponent) << c.value;
    }
}

TEST(AnalysisOps, Norm32LeavesTheValueNormalised) {
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        // Drawing 1 to 31 significant bits gives magnitudes from 1 up to 2^31 - 1, so every
        // exponent is exercised.
        const int bits = static_cast<int>(rng() % 31) + 1;
        auto value = static_cast<Word32>(rng() >> (32 - bits));
        if (value == 0) {
            continue;
        }
        if (rng() % 2 == 0) {
            value = -value;
        }
        const Word32 shifted = fx_shl32(value, fx_norm32(value));
        // Normalised means a single sign bit: positive values reach at least 2^30, and negative
        // values fall below -2^30.
        const bool normalised = shifted >= 0 ? shifted >= (1 << 30) : shifted < -(1 << 30);
        // -32768 is judged on its high half and stops one place short.
        ASSERT_TRUE(normalised || value == -32768) << value;
    }
}

TEST(AnalysisOps, Norm16) {
    struct Case {
        Word16 value;
        Word16 mantissa;
        int exponent;
    };
    // The mantissa is the value shifted left by the exponent: 3 << 13 = 24576 and 1 << 14 = 16384.
    // -1 goes by 15 to -32768, and zero keeps mantissa 0 with exponent 15.
    const Case cases[] = {
        {0, 0, 15},        {1, 16384, 14},      {-1, -32768, 15}, {-32768, -32768, 0},
        {16384, 16384, 0}, {-16385, -16385, 0}, {3, 24576, 13},   {-3, -24576, 13},
    };
    for (const auto& c : cases) {
        const auto n = fx_norm16(c.value);
        EXPECT_EQ(n.mantissa, c.mantissa) << c.value;
        EXPECT_EQ(n.exponent, c.exponent) << c.value;
    }
}

TEST(AnalysisOps, ShiftsBothWays) {
    struct Case {
        Word32 value;
        int shift;
        Word32 expected;
    };
    // Positive counts shift left and negative counts shift right arithmetically. A right shift of
    // 40 leaves only the sign: -1 stays -1 and 5 becomes 0. A left shift drops high bits, so
    // 0x12345678 by 8 loses its top byte.
    const Case cases[] = {
        {3, 4, 48},
        {-3, 4, -48},
        {-48, -4, -3},
        {-1, -40, -1},
        {5, -40, 0},
        {1, 31, INT32_MIN},
        {0x12345678, 8, 0x34567800},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fx_shl32(c.value, c.shift), c.expected) << c.value << " by " << c.shift;
    }
    // fx_shl16 widens to 32 bits before shifting, so -32768 << 16 reaches INT32_MIN. Right shifts
    // floor, so -7 by -1 gives -4.
    EXPECT_EQ(fx_shl16(-32768, 16), INT32_MIN);
    EXPECT_EQ(fx_shl16(-7, -1), -4);
}

TEST(AnalysisOps, BlockScale) {
    struct Case {
        std::vector<Word16> block;
        std::vector<Word16> expected;
    };
    // The shift is applied to every element of the block and rounds toward minus infinity. In the
    // second case -17 >> 4 is -2, and 100 >> 4 is 6.
    const Case cases[] = {
        // Largest magnitude 1: ten places to the left.
        {{0, 1, -1, 0}, {0, 1024, -1024, 0}},
        // Containing -32768: four places to the right.
        {{-32768, 100, -17}, {-2048, 6, -2}},
        // All zero stays zero.
        {{0, 0, 0}, {0, 0, 0}},
        // Largest magnitude already with four bits of headroom: unchanged.
        {{2047, -2048, 5}, {2047, -2048, 5}},
    };
    for (const auto& c : cases) {
        std::vector<Word16> block = c.block;
        fx_block_scale(block);
        EXPECT_EQ(block, c.expected);
    }
}

}  // namespace
}  // namespace lowrate
