// Constant tables of the encoder's analysis and searches. Listed values are data; the Hamming
// windows, defined by a rule, are generated data (rule_tables.h).
#pragma once

#include "codec/lowrate/basic_ops.h"
#include "codec/lowrate/rule_tables.h"
#include "codec/lowrate/tables.h"

#include <array>
#include <cstddef>
#include <span>

namespace lowrate {

// Lag window of the autocorrelation, k = 1..10 (index 0 unused).
inline constexpr std::array<Word16, kLspOrder + 1> LagWindow = {
    0, 32757, 32725, 32672, 32597, 32502, 32385, 32249, 32091, 31914, 31717};

// White-noise correction: r0 grows by r0·3/32768.
inline constexpr Word16 kWhiteNoiseFactor = 3;

// Weighting filter powers in Q15, k = 1..10 (index 0 unused): 0.9^k for the numerator,
// 0.5^k for the denominator.
inline constexpr std::array<Word16, kLspOrder + 1> WeightNumeratorPowers = {
    0, 29491, 26542, 23887, 21499, 19349, 17414, 15672, 14105, 12695, 11425};
inline constexpr std::array<Word16, kLspOrder + 1> WeightDenominatorPowers = {
    0, 16384, 8192, 4096, 2048, 1024, 512, 256, 128, 64, 32};

// Bandwidth expansion before the LSP conversion, 0.98^k in Q15 (index 0 unused).
inline constexpr std::array<Word16, kLspOrder + 1> LspExpansionPowers = {
    0, 32112, 31470, 30840, 30224, 29619, 29027, 28446, 27877, 27320, 26773};

// Squares of the pitch gains in Q14, used as listed (a few differ by one from squaring the gains).
inline constexpr std::array<Word16, 16> PitchGainSquares = {
    0, 92, 368, 829, 1474, 2304, 3317, 4515, 5898, 7464, 9216, 11151, 13271, 15575, 18063, 20736};

// Hamming analysis window of 3·subframeLength points (180 or 120), Q15.
inline std::span<const Word16> HammingWindow(std::size_t subframeLength) {
    return subframeLength == 60 ? std::span<const Word16>(LongHammingWindow)
                                : std::span<const Word16>(ShortHammingWindow);
}

}  // namespace lowrate
