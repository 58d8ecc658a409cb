// LPC analysis of one sub-frame: Hamming window, autocorrelation with lag window and white-noise
// correction, Levinson-Durbin recursion with its last-stable fallback, and the perceptual
// weighting rows derived from the coefficients.
#pragma once

#include "codec/lowrate/analysis_tables.h"
#include "codec/lowrate/basic_ops.h"

#include <array>
#include <span>

namespace lowrate {

// a[0..10] in Q13; a[0] = 8192 for a computed set.
using LpcCoefficients = std::array<Word16, kLspOrder + 1>;
// R[0..10], normalised.
using Autocorrelation = std::array<Word16, kLspOrder + 1>;

// Per sub-frame of a frame: a[0] then a[k]·0.9^k (numerator) and a[k]·0.5^k (denominator).
struct WeightingRows {
    std::array<LpcCoefficients, 4> numerator{};
    std::array<LpcCoefficients, 4> denominator{};
};

struct LpcAnalysisState {
    // Fallback of the recursion, shared by all sub-frames of a job; all zero at its start.
    LpcCoefficients lastStable{};
    WeightingRows rows;
};

// Block-scales and windows the 3·len segment in place, then correlates it.
Autocorrelation windowedAutocorrelation(std::span<Word16> segment);

// Order-10 recursion. A silent window (R[0] = 0) gives all zeros and leaves the fallback alone;
// an unstable step gives the fallback; a completed recursion becomes the new fallback.
LpcCoefficients levinsonDurbin(const Autocorrelation& R, LpcCoefficients& lastStable);

// Fills the weighting rows of sub-frame s from its coefficients.
void setWeightingRows(const LpcCoefficients& a, std::size_t subframe, WeightingRows& rows);

// a[k]·0.98^k for k = 1..10, ahead of the LSP conversion.
LpcCoefficients expandBandwidth(const LpcCoefficients& a);

}  // namespace lowrate
