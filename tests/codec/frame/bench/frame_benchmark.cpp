// Speed of the TOLV3200 jobs and of the rate conversion, as whole jobs on files (progress
// reports and message polling included). Each benchmark reports x_realtime: seconds of audio
// converted per second of time. FRAME_BENCH_INPUT may name an 8000 Hz mono WAV to code;
// otherwise a generated signal is used.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codec/frame/conversion_job.h"
#include "codec/frame/resampled_input.h"
#include "codec/frame/resampler.h"
#include "codec/frame/tolv3200_stream.h"
#include "codec/progress_contract.h"
#include "platform/user/modules.h"
#include "tests/codec/frame/bench/silent_progress.h"

namespace {

namespace fs = std::filesystem;

using transform::bench::kSilentProgress;

// Writes the low 16 bits of v little-endian, low byte first.
void put16(std::vector<char>& bytes, std::uint32_t v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Writes a little-endian 32-bit value as two 16-bit halves, low half first.
void put32(std::vector<char>& bytes, std::uint32_t v) {
    put16(bytes, v & 0xFFFF);
    put16(bytes, v >> 16);
}

// Writes a mono 16-bit WAV of a speech-like signal: a gliding tone with noise, in syllables.
void writeSignal(const std::string& path, std::uint32_t rate, double seconds) {
    // The sample count is truncated: 44100 Hz for 20 s gives 882000 samples, which is 1764000 data
    // bytes.
    const auto n = static_cast<std::uint32_t>(rate * seconds);
    std::vector<char> bytes;
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after itself: "WAVE" (4), the format chunk (8 + 16) and the
    // data header (8), 36 bytes in all, plus the samples.
    put32(bytes, 36 + 2 * n);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // A 16-byte format chunk: tag 1 (PCM), one channel, the rate, rate * 2 bytes per second,
    // 2-byte blocks and 16 bits.
    put32(bytes, 16);
    put16(bytes, 1);
    put16(bytes, 1);
    put32(bytes, rate);
    put32(bytes, rate * 2);
    put16(bytes, 2);
    put16(bytes, 16);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put32(bytes, 2 * n);
    // The seed is fixed, so every run codes the same signal.
    std::mt19937 random(1);
    std::normal_distribution<double> noise(0, 800);
    for (std::uint32_t i = 0; i < n; ++i) {
        const double t = i / static_cast<double>(rate);
        // A 4 Hz envelope running between 0 and 1 cuts the tone into syllables.
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        const double voice = 9000 * std::sin(2 * M_PI * (150 + 100 * std::sin(t)) * t);
        // The value is clamped to the 16-bit range before narrowing, then stored as its
        // two's-complement bit pattern.
        put16(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(
                         std::clamp(envelope * voice + noise(random), -32768.0, 32767.0))));
    }
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Shared inputs are written once per process in a temporary folder named after the process id, and
// removed with the folder when the instance is destroyed.
struct Fixture {
    fs::path dir;
    std::string input8k;
    std::string input44k;
    std::string stream;
    double seconds8k = 0;
    double seconds44k = 0;

    Fixture() {
        dir = fs::temp_directory_path() / ("frame-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        input44k = (dir / "in44k.wav").string();
        seconds44k = 20;
        writeSignal(input44k, 44100, seconds44k);
        if (const char* given = std::getenv("FRAME_BENCH_INPUT")) {
            input8k = given;
        } else {
            input8k = (dir / "in8k.wav").string();
            writeSignal(input8k, 8000, 120);
        }
        // Audio length comes from the file size, assuming a 44-byte header and 16-bit mono at 8000
        // Hz: the generated 120 s file has 1920044 bytes, and (1920044 - 44) / 2 / 8000 = 120.
        seconds8k = static_cast<double>(fs::file_size(input8k) - 44) / 2 / 8000;
        stream = (dir / "in.rec").string();
    }
    ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
    // A function-local static, so the files are made on first use by any benchmark and deleted at
    // program exit.
    static Fixture instance;
    return instance;
}

const transform::EncoderCodec kEncoder{transform::kTolv3200EncodingTitle,
                                       transform::Tolv3200EncodeLoop};
// The decoder's title function ignores the stream it is given.
const transform::DecoderCodec kDecoder{
    [](std::FILE*) { return std::string(transform::kTolv3200DecodingTitle); },
    transform::Tolv3200DecodeLoop};

// kIsRate divides the total audio seconds by the elapsed time, giving seconds of audio per second.
void reportRealTime(benchmark::State& state, double audioSeconds) {
    state.counters["x_realtime"] = benchmark::Counter(
        audioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Tolv3200Encode(benchmark::State& state) {
    // The do-nothing progress functions stay registered under the progress module name for the
    // whole benchmark, so the job finds them.
    const platform::user::ScopedModule progress(progress::kModuleName, kSilentProgress);
    Fixture& f = fixture();
    for (auto _ : state)
        if (transform::RunEncoderJob(f.input8k.c_str(), f.stream.c_str(), kEncoder) != 1)
            state.SkipWithError("encoding failed");
    reportRealTime(state, f.seconds8k);
}

void Tolv3200Decode(benchmark::State& state) {
    const platform::user::ScopedModule progress(progress::kModuleName, kSilentProgress);
    Fixture& f = fixture();
    // One untimed encoding runs first, so the stream file the decoder reads exists.
    transform::RunEncoderJob(f.input8k.c_str(), f.stream.c_str(), kEncoder);
    const std::string output = (f.dir / "out.wav").string();
    for (auto _ : state)
        if (transform::RunDecoderJob(f.stream.c_str(), output.c_str(), kDecoder) != 1)
            state.SkipWithError("decoding failed");
    reportRealTime(state, f.seconds8k);
}

// The rate conversion alone, read to its end, with each cascade kernel this processor has.
void Resample44kTo8k(benchmark::State& state) {
    Fixture& f = fixture();
    // The kernel arrives as the integer that EveryKernel registered.
    const auto kernel = static_cast<transform::CascadeKernel>(state.range(0));
    state.SetLabel(transform::CascadeKernelName(kernel));
    std::vector<std::uint16_t> block(4096);
    for (auto _ : state) {
        transform::AudioSource source;
        if (transform::OpenAudioSource(f.input44k, source) != 0) {
            state.SkipWithError("cannot open the input");
            break;
        }
        // The source is moved into the resampled input, and reading until Read gives 0 converts
        // the whole file.
        transform::ResampledInput resampled(std::move(source), kernel);
        while (resampled.Read(block) != 0) {
        }
    }
    reportRealTime(state, f.seconds44k);
}

// The ten sections alone: slots per second of each kernel (the conversion of 44.1 kHz to 8 kHz
// runs 104000 slots per second of audio).
void CascadeSlots(benchmark::State& state) {
    const auto kernel = static_cast<transform::CascadeKernel>(state.range(0));
    state.SetLabel(transform::CascadeKernelName(kernel));
    // Uses the same design as a 44100 to 8000 Hz conversion, so the sections measured are the ones
    // that conversion runs.
    const transform::Resampler design(44100, 8000, 4000);
    const transform::CascadeCoefficients coefficients =
        transform::LayOutCoefficients(design.sections());
    transform::CascadeState cascade;
    std::vector<double> input(2048);
    std::mt19937 random(3);
    // Values spread over about -32767.5 to 32767.5, from a seeded generator for repeatability.
    for (double& x : input)
        x = static_cast<double>(random() % 65536) - 32767.5;
    std::vector<double> filtered(input.size());
    for (auto _ : state) {
        // Fresh slot values are built from the same input on every iteration; DoNotOptimize keeps
        // the filtered output from being dropped.
        transform::SlotValues values{input};
        transform::RunCascade(kernel, coefficients, cascade, values, filtered);
        benchmark::DoNotOptimize(filtered.data());
    }
    // Items are slots, so the reported rate is slots per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

void EveryKernel(benchmark::internal::Benchmark* benchmark) {
    // Registers one run per kernel the processor supports, passed as its integer value.
    for (const transform::CascadeKernel kernel : transform::AvailableCascadeKernels())
        benchmark->Arg(static_cast<int>(kernel));
}

BENCHMARK(Tolv3200Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(Tolv3200Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(Resample44kTo8k)->Apply(EveryKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(CascadeSlots)->Apply(EveryKernel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
