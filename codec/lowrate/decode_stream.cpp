// The decoding loop of a TOLV480/TOLV720 job: frames in, 16-bit little-endian PCM out.
#include "codec/lowrate/frame_decoder.h"
#include "codec/lowrate/lowrate_jobs.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace lowrate {

namespace {

constexpr std::size_t kFrameHeadBytes = 2;  // fewer than this at a frame boundary ends the stream

}  // namespace

bool decodeStream(std::FILE* in, std::FILE* out, int gainShift, const ProgressTick& tick,
                  const DiagnosticSink& diagnostic) {
    LowRateState state;
    state.diagnostic = diagnostic;
    std::array<std::uint8_t, kFrameBytes> frameBytes{};
    std::array<Word16, kMaxFrameSamples> samples{};
    std::array<std::uint8_t, 2 * kMaxFrameSamples> pcm{};
    std::int32_t bytesDone = 0;
    for (;;) {
        const std::size_t got = std::fread(frameBytes.data(), 1, frameBytes.size(), in);
        if (got < kFrameHeadBytes) {
            return true;
        }
        const auto count = static_cast<std::size_t>(
            decodeFrame(state, std::span(frameBytes.data(), got), samples, gainShift));
        for (std::size_t i = 0; i < count; ++i) {
            const auto bits = static_cast<std::uint16_t>(samples[i]);
            pcm[2 * i] = static_cast<std::uint8_t>(bits & 0xFF);
            pcm[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
        }
        std::fwrite(pcm.data(), 1, 2 * count, out);
        // Held below the 32-bit limit for inputs beyond 2 GiB.
        bytesDone = static_cast<std::int32_t>(
            std::min<std::int64_t>(std::int64_t{bytesDone} + std::int64_t{kFrameBytes}, INT32_MAX));
        if (!tick(bytesDone)) {
            return false;
        }
    }
}

}  // namespace lowrate
