// The TOLV3200 byte stream and the work loops of its encoder and decoder jobs. A stream is a bare
// sequence of bytes: byte k holds the codewords of samples 2k (high nibble) and 2k + 1.
#pragma once

#include <cstdint>

#include "codec/frame/conversion_job.h"

namespace transform {

inline constexpr const char* kTolv3200EncodingTitle = "TOLV3200 Encoding ...";
inline constexpr const char* kTolv3200DecodingTitle = "TOLV3200 Decoding ...";

// Forms the stream's bytes from codeword pairs: the first byte keeps only its second codeword,
// and every 32nd byte 0xFF in a row is written as 0xFE.
class Tolv3200BytePacker {
public:
    std::uint8_t Pack(std::uint8_t firstCode, std::uint8_t secondCode);

private:
    bool first_ = true;
    int ffRun_ = 0;
};

// The decoder's output sample for a reconstructed SR: SR shifted left by the gain exponent,
// limited to 32767 from 16384 up and to -32768 below -16384.
std::int16_t Tolv3200OutputSample(std::int16_t sr, int gainShift);

// Encodes the source's samples in pairs into the output, reporting progress after each byte.
// A final odd sample is not encoded. Returns false when the user cancelled.
bool Tolv3200EncodeLoop(EncodeContext& job);

// Decodes every byte of the input into two 16-bit samples at the output's position, reporting
// progress after each byte. Returns false when the user cancelled.
bool Tolv3200DecodeLoop(DecodeContext& job);

}  // namespace transform
