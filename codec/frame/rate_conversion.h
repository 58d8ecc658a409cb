// Conversion of an encoder's input whose rate lies outside 7000 to 9000 Hz: the whole input is
// loaded into memory, resampled to 8000 Hz and written to a temporary WAV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace transform {

inline constexpr std::size_t kDefaultConversionCapacity = 5120000;

// The state of one conversion: the samples (biased) and their rate.
struct ConversionState {
    std::vector<std::uint16_t> samples;  // the buffer; its size is the capacity
    std::size_t count = 0;               // samples in use
    std::uint32_t sourceRate = 0;
};

// Loads the speech or WAV file at path into the state's buffer (at most its capacity).
// Returns 1, or -1 after showing why not.
int LoadWholeFile(const std::string& path, ConversionState& state);

// Resamples the loaded samples to 8000 Hz with the progress display "Resampling ...".
// Returns 1, or -1 on failure (shown) or when the user pressed Esc.
int ResampleBuffer(ConversionState& state);

// Loads input, resamples it and writes temporaryPath. Returns 1, or -1 after showing why not.
int ConvertToCodecRate(const std::string& inputPath, const std::string& temporaryPath);

}  // namespace transform
