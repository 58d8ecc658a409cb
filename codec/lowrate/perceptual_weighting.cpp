/*
 * Steps the quantised synthesis filter and the weighting filter one sample at a time, each over a
 * ten-value memory with the newest value first. weightFrame runs the speech weighting memory
 * across the whole frame and leaves the weighted samples in the target. impulseResponse drives the
 * cascade from zero memories, and makeTarget runs it from copies, so neither memory passed in is
 * advanced.
 */
#include "codec/lowrate/perceptual_weighting.h"

#include <algorithm>

namespace lowrate {

namespace {

// Sum over k = 1..10 of fx_mul(coefficients[k], memory[k-1]), modulo 2^32.
Word32 predict(const LpcCoefficients& coefficients, const FilterMemory& memory) {
    // The memory holds y[n-1] first, so a[k] is paired with the value k samples back.
    return fx_dot(std::span(coefficients).subspan(1), memory);
}

void push(FilterMemory& memory, Word16 value) {
    std::copy_backward(memory.begin(), memory.end() - 1, memory.end());
    memory[0] = value;
}

}  // namespace

Word16 synthesisStep(FilterMemory& memory, const LpcCoefficients& a, Word16 excitation) {
    // The 14-bit shift matches Q13 coefficients through fx_mul's doubling; fx_low16 takes the
    // difference to 16 bits.
    const Word16 y = fx_low16(Word32{excitation} - fx_round_shift(predict(a, memory), 14));
    push(memory, y);
    return y;
}

Word16 weightingStep(WeightingMemory& memory, const LpcCoefficients& numerator,
                     const LpcCoefficients& denominator, Word16 x) {
    // Numerator taps act on past inputs and denominator taps on past outputs; both memories are
    // pushed only after the sum, so here they still hold earlier samples.
    const Word32 acc =
        fx_sub32(predict(numerator, memory.input), predict(denominator, memory.output));
    const Word16 y = fx_low16(fx_add32(fx_round_shift(acc, 14), x));
    push(memory.input, x);
    push(memory.output, y);
    return y;
}

void weightFrame(WeightingState& state, const InputRing& input, const WeightingRows& rows,
                 std::span<Word16> weighted) {
    const std::size_t length = input.subframeLength;
    for (std::size_t s = 0; s < kSubframesPerFrame; ++s) {
        for (std::size_t n = 0; n < length; ++n) {
            const std::size_t i = s * length + n;
            const Word16 y = weightingStep(state.speech, rows.numerator[s], rows.denominator[s],
                                           frameSample(input, i));
            weighted[i] = y;
            state.target[i] = y;
        }
    }
}

void impulseResponse(WeightingState& state, const LpcCoefficients& quantised,
                     const WeightingRows& rows, std::size_t subframe, std::size_t length) {
    // A unit impulse in Q12, so the stored response is in Q12.
    constexpr Word16 kUnitImpulse = 4096;
    FilterMemory synthesis{};
    WeightingMemory weighting{};
    for (std::size_t n = 0; n < length; ++n) {
        const Word16 y = synthesisStep(synthesis, quantised, n == 0 ? kUnitImpulse : Word16{0});
        state.impulseResponse[n] =
            weightingStep(weighting, rows.numerator[subframe], rows.denominator[subframe], y);
    }
}

void makeTarget(WeightingState& state, const FilterMemory& synthesisMemory,
                const LpcCoefficients& quantised, const WeightingRows& rows, std::size_t subframe,
                std::size_t length) {
    // Copies, so the zero-input response is taken without advancing the real memories, which
    // updateFilterState advances once the excitation is known.
    FilterMemory synthesis = synthesisMemory;
    WeightingMemory weighting = state.error;
    const std::span<Word16> target = std::span(state.target).subspan(subframe * length, length);
    for (std::size_t n = 0; n < length; ++n) {
        const Word16 y = synthesisStep(synthesis, quantised, 0);
        const Word16 z =
            weightingStep(weighting, rows.numerator[subframe], rows.denominator[subframe], y);
        target[n] = fx_low16(Word32{target[n]} - Word32{z});
    }
}

}  // namespace lowrate
