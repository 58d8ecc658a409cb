/*
 * Runs the synthesis filter over one sub-frame and scales each output sample to PCM with
 * saturation.
 */
#include "codec/lowrate/synthesis.h"

#include <algorithm>
#include <limits>

namespace lowrate {

namespace {

constexpr int kMaxGainShift = 16;
constexpr int kLpcShift = 14;  // Q13 coefficients through fx_mul's doubling

}  // namespace

Word16 scaleOutputSample(Word16 y, int gainShift) {
    // Limiting the shift to 16 keeps the product inside 32 bits, since 32767·2^16 and -32768·2^16
    // both fit. Example: y = 1000 with shift 6 gives 64000, clamped to 32767.
    const Word32 scaled = Word32{y} * (Word32{1} << std::clamp(gainShift, 0, kMaxGainShift));
    return static_cast<Word16>(std::clamp<Word32>(scaled, std::numeric_limits<Word16>::min(),
                                                  std::numeric_limits<Word16>::max()));
}

void synthesise(LowRateState& state, std::span<Word16> out, int gainShift) {
    const auto& a = state.lpc;
    auto& memory = state.synthesisMemory;
    const auto length = static_cast<std::size_t>(state.subframeLength);
    for (std::size_t n = 0; n < length; ++n) {
        Word32 acc = 0;
        for (std::size_t k = 1; k <= kLspOrder; ++k) {
            acc = fx_add32(acc, fx_mul(a[k], memory[k - 1]));
        }
        // The prediction is summed before the memory shifts; memory[0] then takes y.
        std::copy_backward(memory.begin(), memory.end() - 1, memory.end());
        const Word16 y = fx_low16(fx_sub32(state.excitation[n], fx_round_shift(acc, kLpcShift)));
        memory[0] = y;
        out[n] = scaleOutputSample(y, gainShift);
    }
}

}  // namespace lowrate
