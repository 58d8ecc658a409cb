// Speed of the low-rate encoder on the spoken fixture, as a multiple of real time on one core,
// with the segmental SNR of encode-then-decode for each format. LOWRATE_BENCH_INPUT may name
// another 8000 Hz mono 16-bit WAV file to encode instead.
#include "tests/codec/lowrate/speech_fixture.h"
#include "tests/codec/lowrate/speech_quality.h"
#include "tests/codec/lowrate/stream_io.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace lowrate {
namespace {

constexpr double kSampleRate = 8000.0;

std::vector<std::int16_t> benchmarkInput() {
    const char* path = std::getenv("LOWRATE_BENCH_INPUT");
    return path != nullptr && *path != '\0' ? test::readWavSamples(path) : test::speechFixture();
}

void encodeSpeech(benchmark::State& benchmarkState, Mode mode, std::size_t subframeLength) {
    const auto speech = benchmarkInput();
    const auto encoded = test::encodeSamples(speech, mode);
    const auto decoded = test::decodeBytes(encoded.stream);
    const double snr =
        test::segmentalSnr(test::coderReference(speech, subframeLength),
                           {decoded.samples.begin(), decoded.samples.end()}, 4 * subframeLength);

    auto state = std::make_unique<EncoderState>();
    std::vector<std::uint8_t> stream;
    stream.reserve(encoded.stream.size());
    const FrameSink write = [&](std::span<const std::uint8_t> frame) {
        stream.insert(stream.end(), frame.begin(), frame.end());
    };
    const ProgressTick tick = [](std::int32_t) { return true; };
    for (auto _ : benchmarkState) {
        stream.clear();
        test::MemoryReader reader(speech);
        encodeJob(*state, mode, std::ref(reader), write, tick);
        benchmark::DoNotOptimize(stream.data());
    }
    // Seconds of speech per second of CPU time: the multiple of real time.
    benchmarkState.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(speech.size()) / kSampleRate,
                           benchmark::Counter::kIsIterationInvariantRate);
    benchmarkState.counters["segSNR_dB"] = snr;
}

void BM_EncodeTolv480(benchmark::State& state) {
    encodeSpeech(state, Mode::tolv480, 60);
}
void BM_EncodeTolv720(benchmark::State& state) {
    encodeSpeech(state, Mode::tolv720, 40);
}
BENCHMARK(BM_EncodeTolv480)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_EncodeTolv720)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace lowrate

BENCHMARK_MAIN();
