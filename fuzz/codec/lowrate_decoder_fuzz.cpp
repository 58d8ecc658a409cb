// The low-rate decoder on any bytes, TOLV480 and TOLV720 frames alike (each frame's first byte
// gives its mode). The stream loop, reading from a file, gives exactly the samples that decoding
// the same bytes frame by frame gives: 240 per TOLV480 frame, 160 per other frame, a final piece
// of at least 2 bytes decoding as a frame padded with 0xFF.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/lowrate/frame_decoder.h"
#include "codec/lowrate/lowrate_jobs.h"
#include "codec/lowrate/tolv_frame.h"

namespace {

constexpr int kGainShift = 1;

std::vector<std::uint8_t> decodeFrameByFrame(const std::uint8_t* data, std::size_t size) {
    lowrate::LowRateState state;
    std::vector<std::uint8_t> pcm;
    std::array<lowrate::Word16, lowrate::kMaxFrameSamples> samples{};
    for (std::size_t at = 0; at + 2 <= size; at += lowrate::kFrameBytes) {
        const std::size_t bytes = std::min(lowrate::kFrameBytes, size - at);
        const int count =
            lowrate::decodeFrame(state, std::span(data + at, bytes), samples, kGainShift);
        if (count != 4 * lowrate::subframeLengthForMode(lowrate::modeOfFirstByte(data[at])))
            std::abort();
        for (int i = 0; i < count; ++i) {
            const auto bits = static_cast<std::uint16_t>(samples[static_cast<std::size_t>(i)]);
            pcm.push_back(static_cast<std::uint8_t>(bits & 0xFF));
            pcm.push_back(static_cast<std::uint8_t>(bits >> 8));
        }
    }
    return pcm;
}

// The stream loop between streams in memory.
std::vector<std::uint8_t> decodeAsStream(const std::uint8_t* data, std::size_t size) {
    std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    if (in == nullptr || out == nullptr)
        std::abort();
    const bool completed =
        lowrate::decodeStream(in, out, kGainShift, [](std::int32_t) { return true; });
    std::fclose(in);
    std::fclose(out);
    std::vector<std::uint8_t> pcm(buffer, buffer + length);
    std::free(buffer);
    if (!completed)
        std::abort();
    return pcm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (decodeAsStream(data, size) != decodeFrameByFrame(data, size))
        std::abort();
    return 0;
}
