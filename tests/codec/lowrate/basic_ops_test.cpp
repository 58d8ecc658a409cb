// The fixed-point operations checked against exact wide-integer arithmetic and at their edges.
#include "codec/lowrate/basic_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace lowrate {
namespace {

// Reduces an exact result modulo 2^32 into the signed 32-bit range.
Word32 wrap32(std::int64_t x) {
    return static_cast<Word32>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(x)));
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

TEST(BasicOps, MulEdges) {
    struct Case {
        Word16 a, b;
        Word32 expected;
    };
    constexpr Word32 kMin32 = std::numeric_limits<Word32>::min();
    const Case cases[] = {
        {-32768, -32768, kMin32},  // 2^31 does not fit: it wraps, it does not saturate
        {32767, 32767, 2147352578}, {-32768, 32767, -2147418112}, {0, -32768, 0}, {-1, 1, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fx_mul(c.a, c.b), c.expected) << c.a << " * " << c.b;
    }
}

TEST(BasicOps, Mul32x16IsFlooredQuotientModulo2To32) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<Word32> any32(std::numeric_limits<Word32>::min(),
                                                std::numeric_limits<Word32>::max());
    std::uniform_int_distribution<int> any16(-32768, 32767);
    for (int i = 0; i < 200000; ++i) {
        const Word32 L = any32(rng);
        const auto b = static_cast<Word16>(any16(rng));
        ASSERT_EQ(fx_mul32x16(L, b), wrap32(floorDiv(std::int64_t{L} * b, 32768))) << L << " " << b;
    }
    // The listed edge: a full-scale high half times -32768 wraps.
    EXPECT_EQ(fx_mul32x16(std::numeric_limits<Word32>::min(), -32768),
              wrap32(std::int64_t{1} << 31));
    // The low half is taken unsigned: 0xFFFF contributes positively even though L is -1.
    EXPECT_EQ(fx_mul32x16(-1, 32767), -1);
}

TEST(BasicOps, RoundShiftTiesToEvenOnlyForSixteen) {
    struct Case {
        Word32 L;
        int n;
        Word32 expected;
    };
    const Case cases[] = {
        {0x8000, 16, 0},           // 0.5 -> 0 (even)
        {0x18000, 16, 2},          // 1.5 -> 2 (even)
        {0x28000, 16, 2},          // 2.5 -> 2 (even)
        {-0x8000, 16, 0},          // -0.5 -> 0
        {-0x18000, 16, -2},        // -1.5 -> -2
        {0x8001, 16, 1},           // just above a tie rounds up
        {0x7FFF, 16, 0},           // just below a tie rounds down
        {0x2000, 14, 1},           // 0.5 -> 1 (upward)
        {0x6000, 14, 2},           // 1.5 -> 2
        {-0x2000, 14, 0},          // -0.5 -> 0 (upward)
        {-0x6000, 14, -1},         // -1.5 -> -1
        {0x7FFFFFFF, 16, -32768},  // the rounding offset wraps
        {3, 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fx_round_shift(c.L, c.n), c.expected) << c.L << " >> " << c.n;
    }
}

TEST(BasicOps, RoundShiftMatchesExactRounding) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<Word32> moderate(-(1 << 30), 1 << 30);
    std::uniform_int_distribution<int> shift(1, 20);
    for (int i = 0; i < 200000; ++i) {
        const Word32 L = moderate(rng);
        const int n = shift(rng);
        const std::int64_t scale = std::int64_t{1} << n;
        std::int64_t expected = floorDiv(2 * std::int64_t{L} + scale, 2 * scale);
        const bool tie = (std::int64_t{L} - floorDiv(L, scale) * scale) == scale / 2;
        if (n == 16 && tie && (expected % 2 != 0)) {
            --expected;
        }
        ASSERT_EQ(fx_round_shift(L, n), expected) << L << " >> " << n;
    }
}

TEST(BasicOps, WrappingHelpers) {
    constexpr Word32 kMax = std::numeric_limits<Word32>::max();
    constexpr Word32 kMin = std::numeric_limits<Word32>::min();
    EXPECT_EQ(fx_add32(kMax, 1), kMin);
    EXPECT_EQ(fx_sub32(kMin, 1), kMax);
    EXPECT_EQ(fx_mul32(65536, 65536), 0);
    EXPECT_EQ(fx_low16(0x18000), -32768);
    EXPECT_EQ(fx_low16(-32769), 32767);
    EXPECT_EQ(fx_low16(0x12345), 0x2345);
}

TEST(BasicOps, ScaledProductsAreFlooredQuotients) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> any16(-32768, 32767);
    for (int i = 0; i < 200000; ++i) {
        const auto a = static_cast<Word16>(any16(rng));
        const auto b = static_cast<Word16>(any16(rng));
        const std::int64_t exact = std::int64_t{a} * b;
        // The high half wraps only for (-32768)^2, whose quotient 32768 has no 16-bit form.
        ASSERT_EQ(fx_mul_q15(a, b), static_cast<Word16>(wrap32(floorDiv(exact, 32768))))
            << a << " " << b;
        ASSERT_EQ(fx_mul_q14(a, b), wrap32(floorDiv(wrap32(2 * exact), 32768))) << a << " " << b;
    }
    EXPECT_EQ(fx_mul_q15(-32768, -32768), -32768);
    EXPECT_EQ(fx_mul_q14(-32768, -32768), -65536);
}

TEST(BasicOps, HalvesMagnitudesAndModularShift) {
    struct Case {
        Word32 L;
        Word16 high;
    };
    for (const Case c : {Case{0x12345678, 0x1234}, Case{-1, -1}, Case{0x7FFF0000, 32767},
                         Case{std::numeric_limits<Word32>::min(), -32768}, Case{0xFFFF, 0}}) {
        EXPECT_EQ(fx_high16(c.L), c.high) << c.L;
    }
    for (const int x : {0, 1, -1, 32767, -32767, -32768}) {
        const auto v = static_cast<Word16>(x);
        EXPECT_EQ(fx_magnitude(v), x < 0 ? -x : x) << x;
        // 16-bit magnitudes: -32768 has none and wraps to itself.
        EXPECT_EQ(fx_abs16(v), x == -32768 ? -32768 : (x < 0 ? -x : x)) << x;
    }
    EXPECT_EQ(fx_magnitude32(std::numeric_limits<Word32>::min()), std::int64_t{1} << 31);
    EXPECT_EQ(fx_magnitude32(-5), 5);
    // The shift count is taken modulo 32, as a machine shift counts it.
    EXPECT_EQ(fx_shr32_mod32(-256, 4), -16);
    EXPECT_EQ(fx_shr32_mod32(-256, 36), -16);
    EXPECT_EQ(fx_shr32_mod32(256, -28), 16);
}

}  // namespace
}  // namespace lowrate
