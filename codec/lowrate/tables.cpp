/*
 * Builds the cosine table once, on first use, from a rule rather than from listed values.
 */
#include "codec/lowrate/tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lowrate {

namespace {

std::array<Word16, kCosineTableSize> makeCosineTable() {
    std::array<Word16, kCosineTableSize> table{};
    for (std::size_t k = 0; k < table.size(); ++k) {
        const double angle = std::numbers::pi * static_cast<double>(k) / 256.0;
        // Entry k is trunc(32768·cos(pi·k/256)); at k = 0 this gives 32768, which the clamp brings
        // to 32767.
        const double value = std::trunc(32768.0 * std::cos(angle));
        table[k] = static_cast<Word16>(std::clamp(value, -32768.0, 32767.0));
    }
    return table;
}

}  // namespace

const std::array<Word16, kCosineTableSize>& CosineTable() {
    static const std::array<Word16, kCosineTableSize> table = makeCosineTable();
    return table;
}

}  // namespace lowrate
