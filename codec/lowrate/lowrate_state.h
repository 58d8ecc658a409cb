// The state of one low-rate coding job. A plain struct: the decoder's stages read and write its
// fields directly, and the encoder's local decoder runs the same stages over the same fields.
#pragma once

#include "codec/lowrate/basic_ops.h"
#include "codec/lowrate/diagnostic_sink.h"
#include "codec/lowrate/tables.h"
#include "codec/lowrate/tolv_frame.h"

#include <array>
#include <cstddef>

namespace lowrate {

inline constexpr std::size_t kHistoryLength = 141;
inline constexpr Word16 kUnitSharpeningGain = 16384;  // 1.0 in Q14
inline constexpr Word16 kLpcUnit = 8192;              // a[0], 1.0 in Q13

using LspVector = std::array<Word16, kLspOrder>;

struct LowRateState {
    LspVector currentLsp{};   // this frame's decoded LSP frequencies
    LspVector previousLsp{};  // last frame's vector, where interpolation starts
    LspVector savedLsp{};     // last vector decodeLsp accepted, the fallback for unordered ones
    LspVector subframeLsp{};  // interpolated for one sub-frame, then turned into cosines
    std::array<Word16, kLspOrder + 1> lpc{};              // a[0..10] in Q13
    std::array<Word16, kHistoryLength> history{};         // past excitation, newest first
    std::array<Word16, kMaxSubframeLength> excitation{};  // the current sub-frame
    std::array<Word16, kLspOrder> synthesisMemory{};      // last synthesised samples, newest first
    Word16 sharpeningGain = kUnitSharpeningGain;          // Q14, last pitch gain limited to 1.0
    TolvFrame frame;
    int subframeLength = kTolv720SubframeLength;
    bool firstFrame = true;
    DiagnosticSink diagnostic;
};

}  // namespace lowrate
