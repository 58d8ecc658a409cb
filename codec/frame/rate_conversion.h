// Conversion of an encoder's input whose rate lies outside 7000 to 9000 Hz: the input is read,
// resampled to 8000 Hz and written to a temporary WAV file a block at a time, so the memory it
// takes does not grow with the input.
#pragma once

#include <string>

namespace transform {

// Reads input, resamples it with the progress display "Resampling ..." and writes temporaryPath.
// Returns 1, or -1 after showing why not or when the user pressed Esc.
int ConvertToCodecRate(const std::string& inputPath, const std::string& temporaryPath);

}  // namespace transform
