/*
 * Finishes a sub-frame in a fixed order: the excitation is built, appended to the history, then
 * run through the synthesis and error weighting filters, whose memories makeTarget copies for the
 * next sub-frame.
 */
#include "codec/lowrate/subframe_completion.h"

#include "codec/lowrate/excitation.h"
#include "codec/lowrate/history.h"

namespace lowrate {

void updateFilterState(EncoderState& state, std::size_t subframe) {
    LowRateState& shared = state.shared;
    const std::size_t length = state.subframeLength();
    const LpcCoefficients& numerator = state.analysis.rows.numerator[subframe];
    const LpcCoefficients& denominator = state.analysis.rows.denominator[subframe];
    for (std::size_t n = 0; n < length; ++n) {
        const Word16 y = synthesisStep(shared.synthesisMemory, shared.lpc, shared.excitation[n]);
        weightingStep(state.weighting.error, numerator, denominator, y);
        // localSynthesis spans the frame; sub-frame s starts at s·len.
        state.localSynthesis[subframe * length + n] = y;
    }
}

void completeSubframe(EncoderState& state, std::size_t subframe) {
    buildExcitation(state.shared, static_cast<int>(subframe));
    updateHistory(state.shared);
    updateFilterState(state, subframe);
}

}  // namespace lowrate
