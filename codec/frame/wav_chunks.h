// The chunks of a WAV file that both input readers need: "fmt " and "data".
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace transform {

inline constexpr std::int16_t kExtensibleFormatTag = -2;  // 0xFFFE
inline constexpr std::int16_t kFloatFormatTag = 3;

// The "fmt " chunk's data: its first 16 bytes and, for WAVE_FORMAT_EXTENSIBLE, the format tag
// that its sub-format names.
struct WavFormat {
    std::int16_t formatTag;
    std::uint16_t channels;
    std::uint32_t samplesPerSecond;
    std::uint32_t bytesPerSecond;
    std::uint16_t blockAlign;
    std::uint16_t bitsPerSample;
    // The sub-format's tag for an extensible format with a sub-format; otherwise formatTag.
    std::int16_t sampleFormatTag;
};

struct WavChunks {
    WavFormat format;
    std::uint32_t dataLength;
};

// Called with the file positioned after "RIFF", its length and "WAVE": walks the chunks as the
// format defines them (a size after each identifier, a pad byte after an odd size), in any order,
// and leaves the file at the first data byte. A file whose chunks cannot be walked that way is
// searched as before: "fmt" at the start of a 32-bit word, then "data" byte by byte from 3 bytes
// before the end of the 16 format bytes. Nothing when neither finds both chunks.
std::optional<WavChunks> FindWavChunks(std::FILE* file);

// Little-endian words from a stream; nothing at the end of the file.
std::optional<std::uint32_t> ReadWord32(std::FILE* file);

}  // namespace transform
