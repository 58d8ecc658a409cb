/*
 * Runs the LPC analysis of one sub-frame from a 3·len input segment and stores its weighting rows;
 * on the last sub-frame it also derives, quantises and decodes the frame's LSP vector. Diagnostics
 * go to the state's optional sink.
 */
#include "codec/lowrate/subframe_analysis.h"

#include "codec/lowrate/lsp_decoder.h"
#include "codec/lowrate/lsp_quantiser.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace lowrate {

namespace {

constexpr std::size_t kLastSubframe = kSubframesPerFrame - 1;
constexpr std::string_view kOverflow = " OverFlow";

void report(const LowRateState& shared, std::string_view line) {
    // With no sink set, the line is dropped.
    if (shared.diagnostic) {
        shared.diagnostic(line);
    }
}

void reportUnorderedRoots(const LowRateState& shared, const LspVector& roots) {
    for (std::size_t k = 0; k < roots.size(); ++k) {
        std::array<char, 64> line{};
        std::snprintf(line.data(), line.size(), " lsp%d = %f", static_cast<int>(k),
                      static_cast<double>(roots[k]));
        report(shared, line.data());
    }
}

}  // namespace

void quantiseFrameLsp(EncoderState& state, const LpcCoefficients& expanded) {
    LowRateState& shared = state.shared;
    const auto roots = findLspRoots(expanded);
    if (!roots) {
        // Without roots the frame falls back to the saved vector and returns before lspIndices is
        // written.
        shared.currentLsp = shared.savedLsp;
        report(shared, kOverflow);
        return;
    }
    if (!ascending(*roots)) {
        reportUnorderedRoots(shared, *roots);
    }
    shared.frame.lspIndices = quantiseLsp(*roots);
    decodeLsp(shared, shared.frame.lspIndices);
}

void analyseSubframe(EncoderState& state, std::size_t subframe) {
    std::array<Word16, 3 * kMaxSubframeLength> segmentStorage{};
    const std::span<Word16> segment = std::span(segmentStorage).first(3 * state.subframeLength());
    copyAnalysisSegment(state.input, subframe, segment);
    const Autocorrelation R = windowedAutocorrelation(segment);
    const LpcCoefficients a = levinsonDurbin(R, state.analysis.lastStable);
    setWeightingRows(a, subframe, state.analysis.rows);
    // Only the last sub-frame's coefficients, bandwidth-expanded, give the frame's LSP vector.
    if (subframe == kLastSubframe) {
        quantiseFrameLsp(state, expandBandwidth(a));
    }
}

}  // namespace lowrate
