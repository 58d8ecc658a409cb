/*
 * Finds the LSP frequencies of a coefficient set and quantises them. lspPolynomials folds the
 * coefficients into the five-term sum and difference polynomials. findLspRoots walks a grid from 0
 * to 256 in steps of 4, evaluating P and Q in turn, narrows each sign change to one step and
 * interpolates the crossing as 128 units per grid point. quantiseLsp then picks the nearest entry
 * of each sub-table.
 */
#include "codec/lowrate/lsp_quantiser.h"

#include <cstdlib>

namespace lowrate {

namespace {

constexpr int kGridEnd = 256;
constexpr int kGridStep = 4;
constexpr Word16 kQ11One = 2048;

// Index into CosineTable of angle x/256 of pi, folded into 0..256 (cosine is even and
// 512-periodic, so points left of zero stay inside the table).
std::size_t foldedAngle(int x) {
    // x = -20 folds to 20 and x = 600 to 88.
    int folded = ((x % 512) + 512) % 512;
    if (folded > 256) {
        folded = 512 - folded;
    }
    return static_cast<std::size_t>(folded);
}

bool signChanges(Word16 v, Word16 previous) {
    // Only a strictly negative product counts; evaluateLspPolynomial never returns 0, so a value
    // landing on zero cannot hide a crossing.
    return fx_mul(v, previous) < 0;
}

// Linear interpolation of the zero crossing between j-1 (value `previous`) and j (value v).
Word16 interpolateRoot(int j, Word16 v, Word16 previous) {
    const Word32 vMagnitude = fx_magnitude(v);
    const Word16 span = fx_low16(fx_magnitude(previous) + vMagnitude);
    // fraction is |v| / (|previous| + |v|) in Q15: previous -300 and v 100 at j = 10 give 0.25 and
    // a root of 1280 - 32 = 1248.
    const Word16 fraction = fx_div(fx_shl32(vMagnitude, 16), span);
    return fx_low16(j * 128 - fx_mul_q15(fraction, 128));
}

}  // namespace

LspPolynomials lspPolynomials(const LpcCoefficients& a) {
    std::array<Word16, kLspOrder + 1> b{};
    for (std::size_t k = 1; k <= kLspOrder; ++k) {
        // Q13 coefficients rounded to Q11.
        b[k] = fx_low16(fx_round_shift(a[k], 2));
    }
    LspPolynomials p{};
    // Subtracting and adding 1.0 (2048) divide out the trivial roots at z = -1 of P and z = 1 of
    // Q, leaving five coefficients each.
    p.sum[0] = fx_low16(b[1] + b[10] - kQ11One);
    p.difference[0] = fx_low16(b[1] - b[10] + kQ11One);
    for (std::size_t m = 2; m <= 5; ++m) {
        p.sum[m - 1] = fx_low16(b[m] + b[11 - m] - p.sum[m - 2]);
        p.difference[m - 1] = fx_low16(b[m] - b[11 - m] + p.difference[m - 2]);
    }
    return p;
}

Word16 evaluateLspPolynomial(const LspPolynomial& K, int w) {
    const auto& cosine = CosineTable;
    std::array<Word16, 6> u{};
    for (int j = 1; j <= 5; ++j) {
        // u[j] = cos(j·w/256 of pi), read from the table after folding.
        u[static_cast<std::size_t>(j)] = cosine[foldedAngle(j * w)];
    }
    Word32 sum = fx_mul(K[0], u[4]);
    sum = fx_add32(sum, fx_mul(K[1], u[3]));
    sum = fx_add32(sum, fx_mul(K[2], u[2]));
    sum = fx_add32(sum, fx_mul(K[3], u[1]));
    sum = fx_add32(sum, fx_shl32(Word32{u[5]} + 8 * Word32{K[4]}, 12));
    const Word16 g = fx_high16(sum);
    // Zero is replaced by 1 so the sign test always sees a sign.
    return g == 0 ? Word16{1} : g;
}

std::optional<LspVector> findLspRoots(const LpcCoefficients& a) {
    const LspPolynomials polynomials = lspPolynomials(a);
    LspVector roots{};
    std::size_t i = 0;
    int w = 0;
    // previous starts at a positive value, so the first search looks for P turning negative.
    Word16 previous = 32767;
    Word16 sigma = 32767;
    while (i < kLspOrder) {
        // Fewer than ten crossings before the grid ends leaves no usable vector.
        if (w > kGridEnd) {
            return std::nullopt;
        }
        // Even roots come from P and odd roots from Q, since their roots interlace.
        const LspPolynomial& K = (i % 2 == 0) ? polynomials.sum : polynomials.difference;
        Word16 v = evaluateLspPolynomial(K, w);
        if (!signChanges(v, previous)) {
            previous = v;
            w += kGridStep;
            continue;
        }
        // The root lies in (w-4, w]: find the first grid point past the sign change.
        int j = w - kGridStep + 1;
        // Scans w-3..w and stops at the first crossing, so v and previous bracket it; the j == w
        // exit bounds the scan.
        for (;; ++j) {
            v = evaluateLspPolynomial(K, j);
            if (signChanges(v, previous)) {
                break;
            }
            previous = v;
            if (j == w) {
                break;
            }
        }
        roots[i] = interpolateRoot(j, v, previous);
        ++i;
        if (i % 2 == 0) {
            // previous is reseeded with the sign the next polynomial is expected to have at its
            // start. That sign flips after every second root: positive before roots 1 and 2,
            // -32768 before 3 and 4, and so on.
            sigma = static_cast<Word16>(~sigma);
        }
        previous = sigma;
    }
    return roots;
}

bool ascending(const LspVector& roots) {
    for (std::size_t k = 1; k < roots.size(); ++k) {
        if (roots[k] < roots[k - 1]) {
            return false;
        }
    }
    return true;
}

LspIndices quantiseLsp(const LspVector& roots) {
    LspIndices indices{};
    for (std::size_t k = 0; k < kLspOrder; ++k) {
        const auto start = static_cast<std::size_t>(LspSubtableStart[k]);
        const int size = 1 << LspBits[k];
        // Larger than any distance between two 16-bit values.
        int bestDistance = 1 << 30;
        for (int j = 0; j < size; ++j) {
            const int distance =
                std::abs(int{roots[k]} - int{LspCodebook[start + static_cast<std::size_t>(j)]});
            // Strict comparison keeps the first of equal distances.
            if (distance < bestDistance) {
                bestDistance = distance;
                indices[k] = j;
            }
        }
    }
    return indices;
}

}  // namespace lowrate
