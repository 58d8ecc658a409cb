/*
 * Decodes the frame's ten LSP indices into currentLsp, which interpolation reads. Neighbours that
 * come out of order are pushed apart. If the vector is still unordered, savedLsp is used, and the
 * result becomes the new savedLsp.
 */
#include "codec/lowrate/lsp_decoder.h"

#include <algorithm>

namespace lowrate {

namespace {

// Half the gap that order repair leaves between two neighbours.
constexpr int kRepairHalfGap = 64;

bool isOrdered(const LspVector& q) {
    return std::is_sorted(q.begin(), q.end());
}

}  // namespace

void decodeLsp(LowRateState& state, const LspIndices& indices) {
    LspVector& q = state.currentLsp;
    for (std::size_t k = 0; k < kLspOrder; ++k) {
        // An index beyond its sub-table is clamped: 70 in a 6-bit field reads as 63.
        const int lastIndex = (1 << LspBits[k]) - 1;
        q[k] = LspCodebook[LspSubtableStart[k] + std::clamp(indices[k], 0, lastIndex)];
    }
    for (std::size_t k = 1; k < kLspOrder; ++k) {
        if (q[k] < q[k - 1]) {
            // 1000 followed by 900 gives middle 950 and becomes 886 and 1014. One pass can break
            // order with an earlier neighbour, which isOrdered then catches.
            const int middle = (q[k - 1] + q[k]) >> 1;
            q[k - 1] = fx_low16(middle - kRepairHalfGap);
            q[k] = fx_low16(middle + kRepairHalfGap);
        }
    }
    if (!isOrdered(q)) {
        q = state.savedLsp;
    }
    state.savedLsp = q;
}

}  // namespace lowrate
