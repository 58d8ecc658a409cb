#include "codec/frame/resampled_input.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "codec/frame/resampler.h"
#include "codec/frame/wav_writer.h"

namespace transform {
namespace {

constexpr double kCutoff = 4000;
constexpr std::size_t kReadBlockSamples = 16384;
constexpr std::size_t kQueueBlocks = 8;
// About two seconds of output a block: the threads wake each other a few hundred times for ten
// minutes of input rather than thousands.
constexpr std::size_t kQueueBlockSamples = 16384;

std::uint32_t expectedFor(std::uint64_t count, std::uint32_t rate) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>((count * kCodecRate + rate / 2) / rate, UINT32_MAX));
}

}  // namespace

ResampledInput::ResampledInput(AudioSource source, CascadeKernel kernel)
    : source_(std::move(source)),
      expectedSamples_(expectedFor(source_.remaining, static_cast<std::uint32_t>(source_.rate))),
      capacity_(std::uint64_t{source_.remaining} * kCodecRate /
                    static_cast<std::uint32_t>(source_.rate) +
                1),
      queue_(kQueueBlocks, kQueueBlockSamples),
      thread_([this, kernel] { convert(kernel); }) {}

ResampledInput::~ResampledInput() {
    queue_.Cancel();
    thread_.join();
}

void ResampledInput::convert(CascadeKernel kernel) {
    Resampler resampler(source_.rate, kCodecRate, kCutoff, kernel);
    const std::uint64_t count = source_.remaining;
    std::vector<std::uint16_t> input(kReadBlockSamples);
    std::vector<std::uint16_t> output;
    output.reserve(kReadBlockSamples * kCodecRate / static_cast<std::uint32_t>(source_.rate) + 2);
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
    // Production stops at the capacity; the input left after that cannot change a sample.
    while (consumed < count && produced < capacity_) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), count - consumed));
        const std::span<std::uint16_t> block = std::span(input).first(wanted);
        // Samples that the file no longer holds count as 0, as many as its header counted.
        const std::size_t got = ReadSamples(block, source_);
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(got), block.end(), 0);
        consumed += wanted;
        resampler.Push(block, output);
        if (consumed == count)
            resampler.Finish(output);
        const auto kept =
            static_cast<std::size_t>(std::min<std::uint64_t>(output.size(), capacity_ - produced));
        if (!queue_.Write(std::span(output).first(kept)))
            return;  // the encoder stopped reading
        produced += kept;
        output.clear();
    }
    CloseAudioSource(source_);
    queue_.Close();
}

}  // namespace transform
