// The chunk search that both input readers apply to a WAV file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace transform {

// The first 16 bytes of the "fmt " chunk's data.
struct WavFormat {
    std::int16_t formatTag;
    std::uint16_t channels;
    std::uint32_t samplesPerSecond;
    std::uint32_t bytesPerSecond;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
};

// Reads 32-bit words from the current position until one begins with "fmt", then the chunk
// length and the 16 format bytes. Nothing when the file ends first.
std::optional<WavFormat> FindFormatChunk(std::FILE* file);

// Called right after the 16 format bytes: steps back 3 bytes and searches "data" byte by byte,
// so that longer format data and any chunk in between are passed over. Returns the data length
// with the file positioned at the first data byte; nothing when the file ends first.
std::optional<std::uint32_t> FindDataChunk(std::FILE* file);

// Little-endian words from a stream; nothing at the end of the file.
std::optional<std::uint32_t> ReadWord32(std::FILE* file);

}  // namespace transform
