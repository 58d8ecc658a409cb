/*
 * Serialises a frame into its fixed-size byte array with BitWriter: the mode, the ten LSP indices
 * at their own widths, then for each sub-frame the lag, pitch gain, track, pulse pair code, two
 * signs and fixed gain. packFrame sorts the pulse pairs first, so each pair code is a non-negative
 * offset from its lower slot's base.
 */
#include "codec/lowrate/frame_packer.h"

#include "codec/lowrate/bit_writer.h"

#include <utility>

namespace lowrate {

namespace {

// Converts a field to the writer's unsigned type.
auto field(int value) {
    return static_cast<std::uint32_t>(value);
}

}  // namespace

int modeField(Mode mode) {
    return mode == Mode::tolv480 ? kTolv480Mode : kTolv720Mode;
}

// Swapping the signs along with the slots keeps each sign on its own pulse, so the excitation is
// unchanged.
void orderPulsePairs(TolvFrame& frame) {
    for (SubframeParams& params : frame.subframes) {
        if (params.slots.first > params.slots.second) {
            std::swap(params.slots.first, params.slots.second);
            std::swap(params.firstNegative, params.secondNegative);
        }
    }
}

FrameBytes packFrame(TolvFrame& frame) {
    orderPulsePairs(frame);
    FrameBytes bytes{};
    BitWriter writer(bytes);
    writer.write(field(frame.mode), kModeBits);
    for (std::size_t k = 0; k < kLspOrder; ++k) {
        writer.write(field(frame.lspIndices[k]), LspBits[k]);
    }
    for (std::size_t s = 0; s < kSubframesPerFrame; ++s) {
        const SubframeParams& params = frame.subframes[s];
        // With ordered slots 3 and 7 the code is PairBase[3] + 4; an unordered pair would give a
        // negative offset.
        const int pairCode = PairBase[static_cast<std::size_t>(params.slots.first)] +
                             params.slots.second - params.slots.first;
        // Even sub-frames carry an absolute lag, odd ones a delta code, the split lagIndexOf
        // undoes.
        writer.write(field(params.lagCode), s % 2 == 0 ? kAbsoluteLagBits : kDeltaLagBits);
        writer.write(field(params.pitchGainIndex), kPitchGainBits);
        writer.write(field(params.track), kTrackBits);
        writer.write(field(pairCode), kPairCodeBits);
        writer.write(field(params.firstNegative ? 1 : 0), kSignBits);
        writer.write(field(params.secondNegative ? 1 : 0), kSignBits);
        writer.write(field(params.fixedGainIndex), kFixedGainBits);
    }
    return bytes;
}

}  // namespace lowrate
