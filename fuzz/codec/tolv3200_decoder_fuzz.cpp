// The TOLV3200 decoder on any bytes: each byte's two codewords (high nibble first) through the
// coder and the output stage. The adaptation keeps its state within the bounds that the coder's
// limits give, whatever the codewords: the fast scale factor within 544 to 5120, the slow one
// following it, and the pole predictor inside its stability triangle.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/frame/conversion_job.h"
#include "codec/frame/tolv3200_stream.h"
#include "codec/tolv3200/tolv3200_coder.h"

namespace {

constexpr std::int32_t kSmallestYu = 544;
constexpr std::int32_t kLargestYu = 5120;
// The slow scale factor moves towards 64 x yu by a 64th of the distance each sample, rounded down.
constexpr std::int32_t kSmallestYl = 64 * kSmallestYu - 64;
constexpr std::int32_t kLargestYl = 64 * kLargestYu + 64;
constexpr std::int32_t kA2Limit = 12288;
constexpr std::int32_t kA1Bound = 15360;

bool withinBounds(const transform::AdpcmState& state) {
    return state.yu >= kSmallestYu && state.yu <= kLargestYu && state.yl >= kSmallestYl &&
           state.yl <= kLargestYl && state.a2 >= -kA2Limit && state.a2 <= kA2Limit &&
           std::abs(state.a1) <= kA1Bound - state.a2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    transform::AdpcmState state{};
    transform::Tolv3200InitState(state);
    for (std::size_t i = 0; i < size; ++i) {
        for (const auto codeword :
             {static_cast<std::uint8_t>(data[i] >> 4), static_cast<std::uint8_t>(data[i] & 0x0F)}) {
            const std::int16_t sr = transform::Tolv3200DecodeSample(codeword, state);
            const std::int16_t out =
                transform::Tolv3200OutputSample(sr, transform::kDecoderGainShift);
            if (!withinBounds(state) || (sr >= -16384 && sr <= 16383 && out != 2 * sr))
                std::abort();
        }
    }
    return 0;
}
