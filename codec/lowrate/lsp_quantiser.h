// LPC to line spectral pairs by a sign-change search on a 256-point grid, and the scalar
// quantisation of the ten frequencies into the frame's LSP indices.
#pragma once

#include "codec/lowrate/lowrate_state.h"
#include "codec/lowrate/lpc_analysis.h"
#include "codec/lowrate/tables.h"
#include "codec/lowrate/tolv_frame.h"

#include <array>
#include <optional>

namespace lowrate {

// Coefficients K1..K5 of the sum (P) and difference (Q) polynomials, Q11.
using LspPolynomial = std::array<Word16, 5>;
struct LspPolynomials {
    LspPolynomial sum;
    LspPolynomial difference;
};

LspPolynomials lspPolynomials(const LpcCoefficients& a);

// Value of a polynomial at grid point w (w/256 of pi); never 0, which reads as 1.
Word16 evaluateLspPolynomial(const LspPolynomial& K, int w);

// The ten roots, alternately of P and Q, or nothing when the grid ran out first.
std::optional<LspVector> findLspRoots(const LpcCoefficients& a);

bool ascending(const LspVector& roots);

// Nearest entry of each codebook sub-table, the first on ties.
LspIndices quantiseLsp(const LspVector& roots);

}  // namespace lowrate
