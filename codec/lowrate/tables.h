// The constant tables of the TOLV480/TOLV720 format. They are part of the format and are used
// exactly as listed; the cosine table, defined by a rule, is generated data (rule_tables.h).
#pragma once

#include "codec/lowrate/basic_ops.h"
#include "codec/lowrate/rule_tables.h"

#include <array>
#include <cstddef>

namespace lowrate {

inline constexpr std::size_t kLspOrder = 10;
inline constexpr std::size_t kSubframesPerFrame = 4;

// Bits of each LSP index in a frame (34 in all); sub-table k of LspCodebook has 2^LspBits[k]
// entries.
inline constexpr std::array<int, kLspOrder> LspBits = {3, 4, 4, 4, 4, 3, 3, 3, 3, 3};

// Where sub-table k starts in LspCodebook.
inline constexpr std::array<int, kLspOrder> LspSubtableStart = {0,  8,  24, 40, 56,
                                                                72, 80, 88, 96, 104};

// LSP frequencies in Q15 of pi, ten sub-tables one after another.
inline constexpr std::array<Word16, 112> LspCodebook = {
    // k = 0
    819, 1392, 1843, 2048, 2293, 2785, 3440, 4096,
    // k = 1
    1720, 1925, 2170, 2416, 2662, 2949, 3276, 3604, 3932, 4259, 4587, 4997, 5488, 6062, 6635, 7208,
    // k = 2
    3440, 3768, 4096, 4423, 4792, 5242, 5775, 6348, 6963, 7782, 8601, 9420, 10240, 11059, 11878,
    12697,
    // k = 3
    5079, 5406, 5898, 6512, 7208, 7946, 8847, 9584, 10403, 11223, 12042, 12861, 13680, 14499, 15319,
    16138,
    // k = 4
    8192, 8601, 9256, 9912, 10526, 11059, 11714, 12369, 13025, 13680, 14336, 15155, 15974, 16793,
    17612, 18432,
    // k = 5
    12042, 12861, 13844, 14991, 16384, 18022, 19660, 21299,
    // k = 6
    14745, 15400, 16056, 17203, 18841, 20316, 22118, 23756,
    // k = 7
    18227, 19660, 20684, 21708, 22937, 24166, 25804, 27443,
    // k = 8
    22609, 23592, 24576, 25395, 26214, 27115, 28098, 29081,
    // k = 9
    26132, 26787, 27443, 28016, 28590, 29409, 30392, 31375};

// Pulse pair code of slots p1 < p2 is PairBase[p1] + (p2 - p1); codes 0..434 cover the 435 pairs of
// 30 slots.
inline constexpr std::array<int, 29> PairBase = {-1,  28,  56,  83,  109, 134, 158, 181, 203, 224,
                                                 244, 263, 281, 298, 314, 329, 343, 356, 368, 379,
                                                 389, 398, 406, 413, 419, 424, 428, 431, 433};

// Interpolation filter of the fractional pitch lags, Q15.
inline constexpr std::array<Word16, 17> PitchInterpFilter = {
    0,     -235,  -383,  1050,  1629, -3571, -5216, 12714, 26674,
    26674, 12714, -5216, -3571, 1629, 1050,  -383,  -235};

// Adaptive-codebook gains, Q14.
inline constexpr std::array<Word16, 16> PitchGainTable = {0,     1228,  2457,  3686,  4915,  6144,
                                                          7372,  8601,  9830,  11059, 12288, 13516,
                                                          14745, 15974, 17203, 18432};

// Pulse amplitudes of the fixed codebook.
inline constexpr std::array<Word16, 24> FixedGainTable = {
    1,   2,   3,   4,   6,   9,   13,   18,   26,   38,   55,   80,
    115, 166, 240, 348, 502, 726, 1050, 1517, 2193, 3170, 4582, 6623};

// Per sub-frame, the Q15 weights of the previous and of the current frame's LSP vector.
struct LspInterpWeight {
    Word16 previous;
    Word16 current;
};
inline constexpr std::array<LspInterpWeight, kSubframesPerFrame> LspInterpWeights = {
    {{24576, 8192}, {16384, 16384}, {8192, 24576}, {0, 32767}}};

}  // namespace lowrate
