// Decoding speed of TOLV480 and TOLV720 streams, as a multiple of real time on one core.
#include "codec/lowrate/lowrate_jobs.h"
#include "tests/codec/lowrate/frame_builder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

namespace lowrate {
namespace {

// Each benchmark stream holds 1000 frames.
constexpr int kFrames = 1000;

// Frames with every field drawn from the values the encoder writes.
std::vector<std::uint8_t> randomStream(unsigned mode) {
    // Seeding with the mode makes each mode's stream the same on every run.
    std::mt19937 rng(mode);
    const auto draw = [&rng](unsigned limit) {
        return std::uniform_int_distribution<unsigned>(0, limit - 1)(rng);
    };
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < kFrames; ++i) {
        test::RawFrame frame;
        frame.mode = mode;
        for (std::size_t k = 0; k < kLspOrder; ++k) {
            // Each LSP index is drawn below 2^LspBits[k], so it fits its field.
            frame.lspIndices[k] = draw(1u << LspBits[k]);
        }
        for (std::size_t s = 0; s < kSubframesPerFrame; ++s) {
            // The first field's range is 256 on even subframes and 16 on odd ones. The other
            // fields take the fixed ranges that follow.
            frame.subframes[s] = {s % 2 == 0 ? draw(256) : draw(16),
                                  draw(16),
                                  draw(2),
                                  draw(435),
                                  draw(2),
                                  draw(2),
                                  draw(24)};
        }
        const auto bytes = test::packFrame(frame);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

void decodeFormat(benchmark::State& state, unsigned mode, double frameSeconds) {
    std::vector<std::uint8_t> stream = randomStream(mode);
    // The decoded output is discarded into the null device, so only decoding and writing are
    // timed.
    std::FILE* sink = std::fopen("/dev/null", "wb");
    const ProgressTick tick = [](std::int32_t) { return true; };
    for (auto _ : state) {
        // fmemopen reads the vector in place. A new stream is opened each iteration, so every
        // decode starts from the first frame.
        std::FILE* in = fmemopen(stream.data(), stream.size(), "rb");
        benchmark::DoNotOptimize(decodeStream(in, sink, 1, tick));
        std::fclose(in);
    }
    std::fclose(sink);
    // Audio seconds decoded: one TOLV480 iteration is 1000 * 0.030 = 30 s. Because the counter is
    // a rate, it is divided by elapsed time, giving the multiple of real time.
    const double audioSeconds = kFrames * frameSeconds * static_cast<double>(state.iterations());
    state.counters["x_real_time"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

void BM_DecodeTolv480(benchmark::State& state) {
    // 240 samples at 8000 Hz last 0.030 s; the 160 samples of a TOLV720 frame last 0.020 s.
    decodeFormat(state, 1, 0.030);
}
void BM_DecodeTolv720(benchmark::State& state) {
    decodeFormat(state, 2, 0.020);
}

// The timing is CPU time of the whole process rather than wall time.
BENCHMARK(BM_DecodeTolv480)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DecodeTolv720)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace lowrate

BENCHMARK_MAIN();
