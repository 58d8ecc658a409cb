/*
 * Reads a frame's fields in bit order: mode, ten LSP indices, then per sub-frame the pitch, gain
 * and pulse fields, with each pair code split back into two slots.
 */
#include "codec/lowrate/tolv_frame.h"

#include "codec/lowrate/bit_reader.h"

namespace lowrate {

PulseSlots splitPairCode(int pairCode) {
    int first = 0;
    // Takes the last first whose base is below the code, then inverts code = PairBase[p1] + p2 -
    // p1: code 29 gives slots 1 and 2, code 434 gives 28 and 29.
    while (first + 1 < static_cast<int>(PairBase.size()) && PairBase[first + 1] < pairCode) {
        ++first;
    }
    return {first, pairCode - PairBase[first] + first};
}

TolvFrame parseFrame(std::span<const std::uint8_t> frameBytes) {
    BitReader bits(frameBytes);
    TolvFrame frame;
    frame.mode = bits.read(kModeBits);
    for (std::size_t k = 0; k < kLspOrder; ++k) {
        frame.lspIndices[k] = bits.read(LspBits[k]);
    }
    for (std::size_t s = 0; s < kSubframesPerFrame; ++s) {
        SubframeParams& p = frame.subframes[s];
        // Even sub-frames carry an absolute lag code, odd ones a delta.
        p.lagCode = bits.read(s % 2 == 0 ? kAbsoluteLagBits : kDeltaLagBits);
        p.pitchGainIndex = bits.read(kPitchGainBits);
        p.track = bits.read(kTrackBits);
        p.slots = splitPairCode(bits.read(kPairCodeBits));
        p.firstNegative = bits.read(kSignBits) != 0;
        p.secondNegative = bits.read(kSignBits) != 0;
        p.fixedGainIndex = bits.read(kFixedGainBits);
    }
    return frame;
}

}  // namespace lowrate
