// Peak memory of a whole ENTOLV3200 job on a long 44100 Hz stereo WAV: the job runs in a child
// process, and the child's peak resident set is reported (peak_rss_MB) with the speed (x_realtime,
// seconds of audio per second). A 10-minute and a 60-minute input must peak within a few MB of
// each other. The inputs are sparse files of silence (the resampler's cost does not depend on the
// samples), so they take almost no disk; they and the outputs are deleted afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codec/frame/conversion_job.h"
#include "codec/frame/tolv3200_stream.h"
#include "codec/progress_contract.h"
#include "platform/user/modules.h"
#include "tests/codec/frame/bench/silent_progress.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kBytesPerFrame = 2 * kChannels;

using transform::bench::kSilentProgress;

void put(std::vector<std::uint8_t>& bytes, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A folder of its own, removed with everything in it.
class BenchDir {
public:
    BenchDir() {
        std::random_device random;
        do {
            root_ = fs::temp_directory_path() / ("peak-memory-" + std::to_string(random()));
        } while (!fs::create_directory(root_));
    }
    ~BenchDir() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    BenchDir(const BenchDir&) = delete;
    BenchDir& operator=(const BenchDir&) = delete;
    std::string path(const std::string& name) const { return (root_ / name).string(); }

private:
    fs::path root_;
};

// A 16-bit stereo WAV of the given length: a 44-byte header, then a hole of zero samples.
bool writeSparseWav(const std::string& path, std::uint64_t seconds) {
    const auto dataBytes = static_cast<std::uint32_t>(seconds * kRate * kBytesPerFrame);
    std::vector<std::uint8_t> header;
    for (const char c : std::string("RIFF"))
        header.push_back(static_cast<std::uint8_t>(c));
    put(header, dataBytes + 36, 4);
    for (const char c : std::string("WAVEfmt "))
        header.push_back(static_cast<std::uint8_t>(c));
    put(header, 16, 4);
    put(header, 1, 2);
    put(header, kChannels, 2);
    put(header, kRate, 4);
    put(header, kRate * kBytesPerFrame, 4);
    put(header, kBytesPerFrame, 2);
    put(header, 16, 2);
    for (const char c : std::string("data"))
        header.push_back(static_cast<std::uint8_t>(c));
    put(header, dataBytes, 4);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written =
        ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
        ::ftruncate(fd, static_cast<off_t>(header.size() + dataBytes)) == 0;
    return ::close(fd) == 0 && written;
}

// Runs the job in a child; its peak resident set in MB, or a negative value when it failed.
double encodeInChildProcess(const std::string& input, const std::string& output) {
    const pid_t child = ::fork();
    if (child == 0) {
        const platform::user::ScopedModule progress(progress::kModuleName, kSilentProgress);
        const int result = transform::RunEncoderJob(
            input.c_str(), output.c_str(),
            {transform::kTolv3200EncodingTitle, transform::Tolv3200EncodeLoop});
        ::_exit(result == 1 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void EncodeLongStereoWav(benchmark::State& state) {
    const auto minutes = static_cast<std::uint64_t>(state.range(0));
    BenchDir dir;
    const std::string input = dir.path("long.wav");
    const std::string output = dir.path("long.rec");
    if (!writeSparseWav(input, minutes * 60)) {
        state.SkipWithError("cannot write the input");
        return;
    }
    double peak = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        peak = encodeInChildProcess(input, output);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (peak < 0)
            state.SkipWithError("encoding failed");
    }
    state.counters["peak_rss_MB"] = peak;
    state.counters["x_realtime"] = static_cast<double>(minutes * 60) / seconds;
}

BENCHMARK(EncodeLongStereoWav)
    ->Arg(10)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
