/*
 * Encodes one frame from the encoder state and drives a whole job. encodeFrame analyses every
 * sub-frame, weights the frame and finds open-loop lags. Per sub-frame it then interpolates the
 * LSPs, converts them to LPC, searches pitch and pulses, and completes the sub-frame. Parameters
 * gather in shared.frame, which packFrame turns into bytes. encodeJob resets the state, reads the
 * first block and repeats frame, write, read and tick.
 */
#include "codec/lowrate/encoder.h"

#include "codec/lowrate/closed_loop_pitch.h"
#include "codec/lowrate/excitation.h"
#include "codec/lowrate/lsp_interpolation.h"
#include "codec/lowrate/lsp_to_lpc.h"
#include "codec/lowrate/pulse_search.h"
#include "codec/lowrate/subframe_analysis.h"
#include "codec/lowrate/subframe_completion.h"

namespace lowrate {

namespace {

void searchSubframe(EncoderState& state, std::size_t s) {
    LowRateState& shared = state.shared;
    const std::size_t length = state.subframeLength();
    const WeightingRows& rows = state.analysis.rows;
    // The impulse response and target use shared.lpc, which lspToLpc has just set for this
    // sub-frame.
    impulseResponse(state.weighting, shared.lpc, rows, s, length);
    makeTarget(state.weighting, shared.synthesisMemory, shared.lpc, rows, s, length);

    const std::span<Word16> target = std::span(state.weighting.target).subspan(s * length, length);
    const std::span<const Word16> h = std::span(state.weighting.impulseResponse).first(length);
    const std::span<Word16> v = std::span(state.adaptiveVector).first(length);
    SubframeParams& params = shared.frame.subframes[s];
    // Odd sub-frames take the index stored for sub-frame s−1 on the previous pass. Even ones pass
    // 0, which lagIndexRange ignores for them.
    const int previousIndex = s % 2 == 0 ? 0 : lagIndexOf(shared.frame, static_cast<int>(s - 1));
    const PitchChoice pitch = closedLoopPitch(shared.history, target, h, static_cast<int>(s),
                                              state.openLoop.lags[s / 2], previousIndex, v);
    params.lagCode = pitch.lagCode;
    params.pitchGainIndex = pitch.gainIndex;

    // v still holds the adaptive vector of the chosen index, left there by closedLoopPitch.
    const PulseChoice pulses =
        pulseSearch(target, {h, v, pitch.integerLag, pitch.gainIndex, shared.sharpeningGain});
    params.track = pulses.track;
    params.slots = pulses.slots;
    params.firstNegative = pulses.firstNegative;
    params.secondNegative = pulses.secondNegative;
    params.fixedGainIndex = pulses.fixedGainIndex;
}

}  // namespace

void resetEncoder(EncoderState& state, Mode mode) {
    // Assigning a fresh EncoderState would drop the sink, so it is moved out and restored.
    DiagnosticSink diagnostic = std::move(state.shared.diagnostic);
    state = EncoderState{};
    state.mode = mode;
    state.shared.diagnostic = std::move(diagnostic);
    const int length = mode == Mode::tolv480 ? kTolv480SubframeLength : kTolv720SubframeLength;
    state.shared.subframeLength = length;
    state.shared.frame.mode = modeField(mode);
    state.input.subframeLength = static_cast<std::size_t>(length);
}

FrameBytes encodeFrame(EncoderState& state) {
    LowRateState& shared = state.shared;
    for (std::size_t s = 0; s < kSubframesPerFrame; ++s) {
        analyseSubframe(state, s);
    }
    weightFrame(state.weighting, state.input, state.analysis.rows,
                openLoopFrame(state.openLoop, state.subframeLength()));
    openLoopPitch(state.openLoop, state.subframeLength());
    // On the first frame the previous LSPs are set to the current ones, so interpolation blends
    // only this frame's values.
    if (shared.firstFrame) {
        shared.previousLsp = shared.currentLsp;
        shared.firstFrame = false;
    }
    for (std::size_t s = 0; s < kSubframesPerFrame; ++s) {
        interpolateLsp(shared, static_cast<int>(s));
        lspToLpc(shared);
        searchSubframe(state, s);
        completeSubframe(state, s);
    }
    return packFrame(shared.frame);
}

bool encodeJob(EncoderState& state, Mode mode, const SampleReader& read, const FrameSink& write,
               const ProgressTick& tick) {
    resetEncoder(state, mode);
    loadFirstBlock(state.input, read);
    std::int32_t framesDone = 0;
    for (;;) {
        const FrameBytes frame = encodeFrame(state);
        write(frame);
        const bool more = loadNextBlock(state.input, read);
        ++framesDone;
        // The tick comes before the end check, so a cancel on the last frame still returns false.
        if (!tick(framesDone)) {
            return false;
        }
        if (!more) {
            return true;
        }
    }
}

}  // namespace lowrate
