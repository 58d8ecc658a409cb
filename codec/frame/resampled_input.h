// An encoder's input whose rate lies outside 7000 to 9000 Hz, converted to 8000 Hz while the
// encoder reads it: a thread of its own reads the source a block at a time, resamples it and
// hands the samples over through a bounded queue. Nothing is written to disk, and the memory
// taken does not grow with the input.
#pragma once

#include <cstdint>
#include <span>
#include <thread>

#include "codec/frame/audio_source.h"
#include "codec/frame/biquad_cascade.h"
#include "codec/frame/sample_block_queue.h"

namespace transform {

class ResampledInput {
public:
    // Takes the opened source (a PCM WAV or speech file of a rate from 1000 Hz up) and starts
    // converting it.
    explicit ResampledInput(AudioSource source,
                            CascadeKernel kernel = AvailableCascadeKernels().back());
    // Stops the conversion wherever it is and waits for its thread.
    ~ResampledInput();
    ResampledInput(const ResampledInput&) = delete;
    ResampledInput& operator=(const ResampledInput&) = delete;

    // The samples the conversion is expected to give, input samples x 8000 / rate rounded; it
    // gives one more or less at most.
    std::uint32_t expectedSamples() const { return expectedSamples_; }

    // Fills samples with the next biased 8000 Hz samples, waiting for them; fewer only at the end.
    std::size_t Read(std::span<std::uint16_t> samples) { return queue_.Read(samples); }

private:
    void convert(CascadeKernel kernel);

    AudioSource source_;  // read by the conversion thread only
    std::uint32_t expectedSamples_;
    // The most samples the conversion gives: integer part of (input samples x 8000 / rate + 1).
    std::uint64_t capacity_;
    SampleBlockQueue queue_;
    std::thread thread_;
};

}  // namespace transform
