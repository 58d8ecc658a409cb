/*
 * Blends previousLsp and currentLsp with the sub-frame's table weights into subframeLsp. Calls
 * must run for s = 0..3 in order, because the last one replaces previousLsp.
 */
#include "codec/lowrate/lsp_interpolation.h"

namespace lowrate {

namespace {

constexpr std::string_view kUnstableLsp = " unstable LSP !!!";
constexpr int kLastSubframe = static_cast<int>(kSubframesPerFrame) - 1;

}  // namespace

void interpolateLsp(LowRateState& state, int s) {
    const LspInterpWeight weight = LspInterpWeights[static_cast<std::size_t>(s)];
    LspVector& lsp = state.subframeLsp;
    for (std::size_t k = 0; k < kLspOrder; ++k) {
        const Word32 sum = fx_add32(fx_mul(weight.previous, state.previousLsp[k]),
                                    fx_mul(weight.current, state.currentLsp[k]));
        // The two products are summed in 32 bits, and the high half is the interpolated frequency.
        lsp[k] = fx_high16(sum);
    }
    for (std::size_t k = 1; k < kLspOrder; ++k) {
        // Only checked when a sink is set; the vector is used unordered either way.
        if (lsp[k] < lsp[k - 1] && state.diagnostic) {
            state.diagnostic(kUnstableLsp);
        }
    }
    if (s == kLastSubframe) {
        state.previousLsp = state.currentLsp;
    }
}

}  // namespace lowrate
