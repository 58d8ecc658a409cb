// The TOLV3200 coder: 32 kbit/s adaptive differential PCM, one 4-bit codeword per sample. The
// predictor history holds plain linear values, products are integer multiplications and there is
// no tone and transition detector.
#pragma once

#include <array>
#include <cstdint>

namespace transform {

// One coder state per job, the same for encoding and decoding. Names are those of the ADPCM
// signals; every field is 16-bit except yl.
struct AdpcmState {
    std::int32_t yl;                 // slow (locked) scale factor
    std::int16_t yu;                 // fast (unlocked) scale factor
    std::int16_t dms;                // short-term mean of F
    std::int16_t dml;                // long-term mean of F
    std::int16_t ap;                 // speed-control parameter
    std::int16_t a1, a2;             // pole predictor coefficients
    std::array<std::int16_t, 6> b;   // zero predictor coefficients B1..B6
    std::int16_t pk1, pk2;           // signs (1 = negative) of the last two DQSEZ values
    std::array<std::int16_t, 6> dq;  // last six quantized differences DQ1..DQ6, linear
    std::int16_t sr1, sr2;           // last two reconstructed samples, linear
};

namespace tolv3200 {

inline constexpr std::array<std::int16_t, 15> POW2{1,   2,   4,    8,    16,   32,   64,   128,
                                                   256, 512, 1024, 2048, 4096, 8192, 16384};
inline constexpr std::array<std::int16_t, 7> QTAB{-124, 80, 178, 246, 300, 349, 400};
inline constexpr std::array<std::int16_t, 16> DQLN{-2048, 4,   135, 213, 273, 323, 373, 425,
                                                   425,   373, 323, 273, 213, 135, 4,   -2048};
inline constexpr std::array<std::int16_t, 16> W{-12,  18,  41,  64,  112, 198, 355, 1122,
                                                1122, 355, 198, 112, 64,  41,  18,  -12};
inline constexpr std::array<std::int16_t, 16> F{0,    0,    0,   512, 512, 512, 1536, 3584,
                                                3584, 1536, 512, 512, 512, 0,   0,    0};

// The stored pattern of a negative zero difference.
inline constexpr std::int16_t kNegativeZero = INT16_MIN;

}  // namespace tolv3200

void Tolv3200InitState(AdpcmState& state);

// x is the input sample on the coder's 15-bit scale (the 16-bit sample halved). Returns the
// 4-bit codeword and advances the state.
std::uint8_t Tolv3200EncodeSample(std::int16_t x, AdpcmState& state);

// Takes the low 4 bits of the codeword; returns the reconstructed sample SR and advances the state.
std::int16_t Tolv3200DecodeSample(std::uint8_t codeword, AdpcmState& state);

}  // namespace transform
