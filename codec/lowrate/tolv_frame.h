// The fields of one 144-bit TOLV480/TOLV720 frame and how they are read from its 18 bytes.
#pragma once

#include "codec/lowrate/tables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lowrate {

inline constexpr std::size_t kFrameBytes = 18;
inline constexpr int kTolv480Mode = 1;
inline constexpr int kTolv720Mode = 2;  // the mode the encoder writes for TOLV720
inline constexpr int kTolv480SubframeLength = 60;
inline constexpr int kTolv720SubframeLength = 40;
inline constexpr int kMaxSubframeLength = kTolv480SubframeLength;
inline constexpr int kMaxFrameSamples = kMaxSubframeLength * static_cast<int>(kSubframesPerFrame);

// Field widths in bits, in the order the fields follow each other in a frame.
inline constexpr int kModeBits = 2;
inline constexpr int kAbsoluteLagBits = 8;
inline constexpr int kDeltaLagBits = 4;
inline constexpr int kPitchGainBits = 4;
inline constexpr int kTrackBits = 1;
inline constexpr int kPairCodeBits = 9;
inline constexpr int kSignBits = 1;
inline constexpr int kFixedGainBits = 5;

// The mode field of a frame that starts with this byte.
constexpr int modeOfFirstByte(std::uint8_t firstByte) {
    return firstByte >> 6;
}

// Mode 1 is TOLV480; every other value (0, 2, 3) decodes as TOLV720.
constexpr int subframeLengthForMode(int mode) {
    return mode == kTolv480Mode ? kTolv480SubframeLength : kTolv720SubframeLength;
}

// The two pulse slots (0..29 for codes 0..434) coded by one pulse pair code.
struct PulseSlots {
    int first = 0;
    int second = 0;
};

// Splits a pulse pair code into its slots. Codes above 434 give a second slot beyond 29, which
// lies outside every sub-frame and so contributes no pulse.
PulseSlots splitPairCode(int pairCode);

struct SubframeParams {
    int lagCode = 0;  // absolute index in sub-frames 0 and 2, delta + 8 in sub-frames 1 and 3
    int pitchGainIndex = 0;
    int track = 0;  // 0: pulses on even positions, 1: on odd positions
    PulseSlots slots;
    bool firstNegative = false;
    bool secondNegative = false;
    int fixedGainIndex = 0;
};

using LspIndices = std::array<int, kLspOrder>;

struct TolvFrame {
    int mode = 0;
    LspIndices lspIndices{};
    std::array<SubframeParams, kSubframesPerFrame> subframes{};
};

// Parses one frame from its bytes; bytes beyond the span's end are read as 0xFF.
TolvFrame parseFrame(std::span<const std::uint8_t> frameBytes);

}  // namespace lowrate
