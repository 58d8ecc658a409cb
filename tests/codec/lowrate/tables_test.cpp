// The format tables: listed data consistent with the rules that describe it, and the cosine
// table computed by its rule.
#include "codec/lowrate/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace lowrate {
namespace {

TEST(Tables, PairBaseFollowsItsRule) {
    for (int p = 0; p < static_cast<int>(PairBase.size()); ++p) {
        // PairBase[p] = p(59 - p)/2 - 1, so entry 0 is -1, entry 1 is 28 and entry 2 is 56.
        EXPECT_EQ(PairBase[static_cast<std::size_t>(p)], p * (59 - p) / 2 - 1) << p;
    }
}

TEST(Tables, LspSubtablesFollowTheirBitWidths) {
    int start = 0;
    for (std::size_t k = 0; k < kLspOrder; ++k) {
        EXPECT_EQ(LspSubtableStart[k], start) << k;
        const auto first = LspCodebook.begin() + start;
        // Each sub-table holds 2^LspBits[k] sorted entries and starts where the previous one ends;
        // together they fill the codebook exactly.
        start += 1 << LspBits[k];
        EXPECT_TRUE(std::is_sorted(first, LspCodebook.begin() + start)) << "sub-table " << k;
    }
    EXPECT_EQ(start, static_cast<int>(LspCodebook.size()));
}

TEST(Tables, CosineTableEndsAndRule) {
    const auto& table = CosineTable();
    // 32768 · cos 0 does not fit in 16 bits, so entry 0 is 32767, while entry 256, at pi, is
    // exactly -32768.
    EXPECT_EQ(table[0], 32767);
    EXPECT_EQ(table[128], 0);
    EXPECT_EQ(table[256], -32768);
    for (std::size_t k = 1; k < 256; ++k) {
        const long double exact = 32768.0L * std::cos(std::numbers::pi_v<long double> *
                                                      static_cast<long double>(k) / 256.0L);
        // Each entry is 32768 · cos(pi k / 256) truncated toward zero.
        EXPECT_EQ(table[k], static_cast<Word16>(std::trunc(exact))) << k;
        EXPECT_EQ(table[k], -table[256 - k]) << "odd symmetry about pi/2 at " << k;
    }
}

}  // namespace
}  // namespace lowrate
