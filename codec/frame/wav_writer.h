// The WAV files the library writes: decoded recordings. Mono, 16-bit PCM, a 44-byte header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace transform {

inline constexpr long kWavHeaderSize = 44;
inline constexpr std::int32_t kCodecRate = 8000;

// Writes the 44-byte header at the file's current position.
void WriteWavHeader(std::FILE* file, std::int32_t sampleRate, std::uint32_t dataBytes);

// Completes a decoded file whose samples start at byte 44: reopens it for update and writes the
// header for rate 8000 and the data that follows (none when the file is shorter than a header).
// Returns false after showing why the file could not be reopened.
bool FinishDecodedWav(const std::string& path);

}  // namespace transform
