// Fixed-point basic operations of the low-rate coder. Every multiply, rounding shift and wrapping
// sum of the coder goes through these named operations, so that the bit-exact behaviour lives in
// one place. Signal values are 16-bit, accumulators 32-bit; results wrap modulo 2^16 or 2^32, they
// never saturate. The portable forms compute through unsigned arithmetic, so no step relies on
// signed overflow.
#pragma once

#include <cstdint>

namespace lowrate {

using Word16 = std::int16_t;
using Word32 = std::int32_t;

// The low 16 bits of x read as a signed value.
constexpr Word16 fx_low16(Word32 x) {
    return static_cast<Word16>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(x)));
}

// a + b modulo 2^32.
constexpr Word32 fx_add32(Word32 a, Word32 b) {
    return static_cast<Word32>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// a - b modulo 2^32.
constexpr Word32 fx_sub32(Word32 a, Word32 b) {
    return static_cast<Word32>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// a * b modulo 2^32.
constexpr Word32 fx_mul32(Word32 a, Word32 b) {
    return static_cast<Word32>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// a·b·2 of two 16-bit values as a 32-bit value; (-32768)·(-32768) wraps to -2^31.
constexpr Word32 fx_mul(Word16 a, Word16 b) {
    const Word32 product = Word32{a} * Word32{b};
    return fx_add32(product, product);
}

// L·b / 32768 rounded down, modulo 2^32: the high half of L through fx_mul plus the unsigned low
// half's contribution.
constexpr Word32 fx_mul32x16(Word32 L, Word16 b) {
    const Word32 lowHalf = static_cast<Word32>(static_cast<std::uint32_t>(L) & 0xFFFFu);
    return fx_add32(fx_mul(fx_low16(L >> 16), b), (lowHalf * Word32{b}) >> 15);
}

// L / 2^n rounded to nearest (n >= 1). A shift by 16 breaks ties to even; every other shift breaks
// ties upward. The rounding offset is added modulo 2^32.
constexpr Word32 fx_round_shift(Word32 L, int n) {
    const Word32 half = static_cast<Word32>(std::uint32_t{1} << (n - 1));
    Word32 r = fx_add32(L, half) >> n;
    if (n == 16 && (static_cast<std::uint32_t>(L) & 0xFFFFu) == 0x8000u) {
        r &= ~Word32{1};
    }
    return r;
}

}  // namespace lowrate
