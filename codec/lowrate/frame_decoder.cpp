/*
 * Decodes one frame: parses its bytes, takes the sub-frame length from the frame's own mode and
 * decodes the LSP vector. Then, per sub-frame, it interpolates the LSPs, converts them to LPC,
 * builds the excitation, records it and synthesises into consecutive slices of out. The history
 * update must follow buildExcitation and precede the next sub-frame, whose adaptive vector reads
 * it.
 */
#include "codec/lowrate/frame_decoder.h"

#include "codec/lowrate/excitation.h"
#include "codec/lowrate/history.h"
#include "codec/lowrate/lsp_decoder.h"
#include "codec/lowrate/lsp_interpolation.h"
#include "codec/lowrate/lsp_to_lpc.h"
#include "codec/lowrate/synthesis.h"

namespace lowrate {

int decodeFrame(LowRateState& state, std::span<const std::uint8_t> frameBytes,
                std::span<Word16, kMaxFrameSamples> out, int gainShift) {
    state.frame = parseFrame(frameBytes);
    state.subframeLength = subframeLengthForMode(state.frame.mode);
    decodeLsp(state, state.frame.lspIndices);
    // The first frame has no earlier vector, so interpolation starts from the frame's own.
    if (state.firstFrame) {
        state.previousLsp = state.currentLsp;
        state.firstFrame = false;
    }
    const auto length = static_cast<std::size_t>(state.subframeLength);
    for (int s = 0; s < static_cast<int>(kSubframesPerFrame); ++s) {
        interpolateLsp(state, s);
        lspToLpc(state);
        buildExcitation(state, s);
        updateHistory(state);
        synthesise(state, out.subspan(static_cast<std::size_t>(s) * length, length), gainShift);
    }
    return static_cast<int>(kSubframesPerFrame * length);
}

}  // namespace lowrate
