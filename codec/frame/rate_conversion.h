// Conversion of an encoder's input whose rate lies outside 7000 to 9000 Hz: the input is read,
// resampled to 8000 Hz and written to a temporary WAV file a block at a time, so the memory it
// takes does not grow with the input. LoadWholeFile is the whole-input reader of the same samples.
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

// Reads input, resamples it with the progress display "Resampling ..." and writes temporaryPath.
// Returns 1, or -1 after showing why not or when the user pressed Esc.
int ConvertToCodecRate(const std::string& inputPath, const std::string& temporaryPath);

}  // namespace transform
