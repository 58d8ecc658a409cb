/*
 * Removes the bias and the DC from input samples, carrying the last input and the 32-bit output
 * across calls.
 */
#include "codec/lowrate/prefilter.h"

namespace lowrate {

namespace {
constexpr Word16 kPole = 32512;
}

void prefilter(PrefilterState& state, std::span<const std::uint16_t> in, std::span<Word16> out) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        const Word16 x = fx_low16(Word32{in[i]} + 32768);
        const Word32 y = fx_add32(fx_shl32(Word32{x} - Word32{state.previousInput}, 16),
                                  fx_mul32x16(state.previousOutput, kPole));
        state.previousInput = x;
        state.previousOutput = y;
        // The shift by 16 undoes the Q16 scaling of y; the one extra bit gives the gain of one
        // half.
        out[i] = fx_low16(y >> 17);
    }
}

}  // namespace lowrate
