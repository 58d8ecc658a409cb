// The WAV files the library writes: decoded recordings and the 8000 Hz copy of a resampled input.
// Mono, 16-bit PCM, a 44-byte header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/frame/file_handle.h"

namespace transform {

inline constexpr long kWavHeaderSize = 44;
inline constexpr std::int32_t kCodecRate = 8000;

// Writes the 44-byte header at the file's current position.
void WriteWavHeader(std::FILE* file, std::int32_t sampleRate, std::uint32_t dataBytes);

// A converted input's WAV file written a block at a time: the header's sizes are filled in when
// the writer finishes.
class ConvertedWavWriter {
public:
    // Creates the file with a provisional header; shows why and returns nothing when it cannot.
    static std::optional<ConvertedWavWriter> Create(const std::string& path,
                                                    std::int32_t sampleRate);

    // Appends one biased sample, written as a signed 16-bit value.
    void Append(std::uint16_t biased);

    // Writes what is buffered, closes the file and fills in the header's sizes. Returns 1, or -1
    // after showing why the file could not be written.
    int Finish();

private:
    ConvertedWavWriter(std::string path, FileHandle file, std::int32_t sampleRate);
    bool flush();

    std::string path_;
    FileHandle file_;
    std::int32_t sampleRate_;
    std::vector<std::uint8_t> block_;
    std::uint64_t samples_ = 0;
    bool failed_ = false;
};

// Creates the file and writes the header and the biased samples as signed 16-bit values.
// Returns 1 on success, -1 after showing why the file could not be written.
int WriteConvertedWav(const std::string& path, std::span<const std::uint16_t> samples,
                      std::int32_t sampleRate);

// Completes a decoded file whose samples start at byte 44: reopens it for update and writes the
// header for rate 8000 and the data that follows (none when the file is shorter than a header).
// Returns false after showing why the file could not be reopened.
bool FinishDecodedWav(const std::string& path);

}  // namespace transform
