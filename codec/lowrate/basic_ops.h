// Fixed-point basic operations of the low-rate coder. Every multiply, rounding shift and wrapping
// sum of the coder goes through these named operations, so that the bit-exact behaviour lives in
// one place. Signal values are 16-bit, accumulators 32-bit; results wrap modulo 2^16 or 2^32, they
// never saturate. The portable forms compute through unsigned arithmetic, so no step relies on
// signed overflow.
//
// Checked build (LOWRATE_CHECKED_ARITHMETIC defined): the 32-bit sums, differences, products and
// left shifts report every wrap to fx_overflow_handler before returning the same wrapped result.
// The format allows those wraps, but ordinary speech never reaches them, so a report in a test
// run points at an intermediate that has outgrown its width. The operations' own internal steps
// (division, rounding offsets) wrap by design and are not reported.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#ifdef LOWRATE_CHECKED_ARITHMETIC
#include <cstdio>
#include <cstdlib>
#endif

namespace lowrate {

using Word16 = std::int16_t;
using Word32 = std::int32_t;

#ifdef LOWRATE_CHECKED_ARITHMETIC
// Called with the operation's name and its exact result when that result does not fit in 32 bits.
using OverflowHandler = void (*)(const char* operation, std::int64_t exact);
inline void fx_abort_on_overflow(const char* operation, std::int64_t exact) {
    std::fprintf(stderr, "%s overflows 32 bits: %lld\n", operation, static_cast<long long>(exact));
    std::abort();
}
inline OverflowHandler fx_overflow_handler = fx_abort_on_overflow;
#endif

namespace detail {

constexpr Word32 wrap32(std::int64_t exact, [[maybe_unused]] const char* operation) {
#ifdef LOWRATE_CHECKED_ARITHMETIC
    if (exact < INT32_MIN || exact > INT32_MAX) {
        fx_overflow_handler(operation, exact);
    }
#endif
    return static_cast<Word32>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(exact)));
}

// a + b modulo 2^32, never reported: the operations' own steps that wrap by design.
constexpr Word32 add32(Word32 a, Word32 b) {
    return static_cast<Word32>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace detail

// The low 16 bits of x read as a signed value.
constexpr Word16 fx_low16(Word32 x) {
    return static_cast<Word16>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(x)));
}

// The high 16 bits of L read as a signed value: low16(L >> 16).
constexpr Word16 fx_high16(Word32 L) {
    return fx_low16(L >> 16);
}

// a + b modulo 2^32.
constexpr Word32 fx_add32(Word32 a, Word32 b) {
    return detail::wrap32(std::int64_t{a} + std::int64_t{b}, "fx_add32");
}

// a - b modulo 2^32.
constexpr Word32 fx_sub32(Word32 a, Word32 b) {
    return detail::wrap32(std::int64_t{a} - std::int64_t{b}, "fx_sub32");
}

// a * b modulo 2^32.
constexpr Word32 fx_mul32(Word32 a, Word32 b) {
    return detail::wrap32(std::int64_t{a} * std::int64_t{b}, "fx_mul32");
}

// a·b·2 of two 16-bit values as a 32-bit value; (-32768)·(-32768) wraps to -2^31.
constexpr Word32 fx_mul(Word16 a, Word16 b) {
    return detail::wrap32(std::int64_t{a} * std::int64_t{b} * 2, "fx_mul");
}

// The Q15 product a·b / 32768 rounded down, as a 16-bit value: the high half of fx_mul.
// (-32768)·(-32768) gives -32768.
constexpr Word16 fx_mul_q15(Word16 a, Word16 b) {
    return fx_high16(fx_mul(a, b));
}

// a·b / 16384 rounded down in 32 bits, fx_mul(a, b) >> 15: a value scaled by a Q14 gain.
constexpr Word32 fx_mul_q14(Word16 a, Word16 b) {
    return fx_mul(a, b) >> 15;
}

// |x| of a 16-bit value in 32 bits, exact (32768 for -32768).
constexpr Word32 fx_magnitude(Word16 x) {
    return x < 0 ? -Word32{x} : Word32{x};
}

// |L| of a 32-bit value, exact (2^31 for -2^31).
constexpr std::int64_t fx_magnitude32(Word32 L) {
    return L < 0 ? -std::int64_t{L} : std::int64_t{L};
}

// |x| as a 16-bit value. -32768 has no 16-bit magnitude: it wraps to itself and so stays the
// smallest value, below every true magnitude.
constexpr Word16 fx_abs16(Word16 x) {
    return fx_low16(fx_magnitude(x));
}

// L·b / 32768 rounded down, modulo 2^32: the high half of L through fx_mul plus the unsigned low
// half's contribution.
constexpr Word32 fx_mul32x16(Word32 L, Word16 b) {
    const Word32 lowHalf = static_cast<Word32>(static_cast<std::uint32_t>(L) & 0xFFFFu);
    return fx_add32(fx_mul(fx_high16(L), b), (lowHalf * Word32{b}) >> 15);
}

// L / 2^n rounded to nearest (n >= 1). A shift by 16 breaks ties to even; every other shift breaks
// ties upward. The rounding offset is added modulo 2^32.
constexpr Word32 fx_round_shift(Word32 L, int n) {
    const Word32 half = static_cast<Word32>(std::uint32_t{1} << (n - 1));
    Word32 r = detail::add32(L, half) >> n;
    if (n == 16 && (static_cast<std::uint32_t>(L) & 0xFFFFu) == 0x8000u) {
        r &= ~Word32{1};
    }
    return r;
}

// ---- Shifts, normalisation and division of the encoder's analysis ----

// x·2^n of the sign-extended x as a 32-bit value for n >= 0 (modulo 2^32); x >> -n for n < 0.
constexpr Word32 fx_shl32(Word32 L, int n) {
    if (n >= 0) {
        const auto shifted = static_cast<Word32>(n >= 32 ? 0u : static_cast<std::uint32_t>(L) << n);
#ifdef LOWRATE_CHECKED_ARITHMETIC
        if (L != 0 && (n >= 32 || (shifted >> n) != L)) {
            fx_overflow_handler("fx_shl32", n >= 32 ? std::int64_t{L} : std::int64_t{L} << n);
        }
#endif
        return shifted;
    }
    return n <= -32 ? (L < 0 ? -1 : 0) : L >> -n;
}

// Arithmetic right shift by n taken modulo 32, as a machine shift instruction counts it.
constexpr Word32 fx_shr32_mod32(Word32 L, int n) {
    return L >> (n & 31);
}

// The same for a 16-bit x.
constexpr Word32 fx_shl16(Word16 x, int n) {
    return fx_shl32(Word32{x}, n);
}

// (L + 2^15) >> 16 in 32 bits: halves round upward, unlike fx_round_shift(L, 16).
constexpr Word32 fx_round_up16(Word32 L) {
    return detail::add32(L, 32768) >> 16;
}

// Sum of fx_mul(a[i], b[i]) modulo 2^32 over the shorter of the two spans.
constexpr Word32 fx_dot(std::span<const Word16> a, std::span<const Word16> b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += static_cast<std::uint32_t>(Word32{a[i]} * Word32{b[i]});
    }
    return static_cast<Word32>(sum << 1);
}

// A 16-bit value shifted left until bits 15 and 14 differ, with the count of shifts.
struct Normalised16 {
    Word16 mantissa;
    int exponent;
};

// Zero normalises to (0, 15).
constexpr Normalised16 fx_norm16(Word16 x) {
    if (x == 0) {
        return {0, 15};
    }
    int e = 0;
    const auto topBitsEqual = [](Word16 v) { return ((v >> 15) & 1) == ((v >> 14) & 1); };
    while (topBitsEqual(x) && e < 16) {
        x = fx_low16(Word32{x} * 2);
        ++e;
    }
    return {x, e};
}

// Left shifts that normalise a 32-bit value, judged on its low half when |L| fits in 15 bits
// (|L| taken modulo 2^32) and on its high half otherwise.
constexpr int fx_norm32(Word32 L) {
    const Word32 magnitude = L < 0 ? static_cast<Word32>(0u - static_cast<std::uint32_t>(L)) : L;
    if (magnitude <= 32767) {
        return fx_norm16(fx_low16(L)).exponent + 16;
    }
    return fx_norm16(fx_high16(L)).exponent;
}

// 32-bit L by 16-bit d in fifteen restoring steps. For 0 <= L < d·65536 with d > 0 the result is
// floor(L / (2·d)), a Q15 fraction of (L/65536)/d; other sign combinations give the raw result of
// the same steps.
constexpr Word16 fx_div(Word32 L, Word16 d) {
    const bool divisorNegative = d < 0;
    Word32 addDivisor = ((L < 0) != divisorNegative) ? 1 : 0;
    Word32 R = detail::add32(L, L) | addDivisor;
    for (int step = 0; step < 15; ++step) {
        const Word32 high = R >> 16;
        const Word16 h = fx_low16(addDivisor != 0 ? high + Word32{d} : high - Word32{d});
        const Word32 quotientBit = ((h < 0) == divisorNegative) ? 1 : 0;
        addDivisor = 1 - quotientBit;
        const Word32 low = static_cast<Word32>((static_cast<std::uint32_t>(R) & 0xFFFFu) << 1);
        const auto shiftedHigh = static_cast<Word32>(static_cast<std::uint32_t>(Word32{h}) << 17);
        R = detail::add32(shiftedHigh, low | quotientBit);
    }
    return fx_low16(R);
}

// Shifts a block so that its largest sample keeps four bits of headroom; an all-zero block stays
// zero.
constexpr void fx_block_scale(std::span<Word16> x) {
    int e = 16;
    for (const Word16 v : x) {
        e = std::min(e, fx_norm16(v).exponent);
    }
    for (Word16& v : x) {
        v = fx_low16(fx_shl16(v, e - 4));
    }
}

}  // namespace lowrate
