// The spoken fixture of the encoder's tests and the encoder run over samples held in memory.
#pragma once

#include "codec/lowrate/encoder.h"
#include "codec/lowrate/synthesis.h"
#include "tests/support/source_tree.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lowrate::test {

// The 16-bit samples of a mono PCM WAV file.
inline std::vector<std::int16_t> readWavSamples(const std::string& path) {
    // The whole file is read into memory; a missing file gives no bytes and so the "not a WAV
    // file" error.
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    // Reads four bytes in the host's byte order, which matches the file's little-endian fields on
    // a little-endian host.
    const auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
        throw std::runtime_error("not a WAV file: " + path);
    }
    // Chunks start at offset 12 and each step skips the 8-byte header, the size and one pad byte
    // when the size is odd, so a 17-byte chunk moves `at` on by 26.
    for (std::size_t at = 12; at + 8 <= bytes.size(); at += 8 + u32(at + 4) + (u32(at + 4) & 1)) {
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // The size is held to the bytes actually present, so a truncated data chunk still
            // yields what it has.
            const std::size_t size = std::min<std::size_t>(u32(at + 4), bytes.size() - at - 8);
            // An odd final byte is dropped.
            std::vector<std::int16_t> samples(size / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
    }
    throw std::runtime_error("no data chunk: " + path);
}

inline std::vector<std::int16_t> speechFixture() {
    return readWavSamples(tests::sourceDir().string() + "/tests/codec/lowrate/data/speech_8k.wav");
}

// Hands out signed samples as biased ones, `chunk` at most per read.
class MemoryReader {
public:
    // Only a reference is kept, so the samples must outlive the reader.
    explicit MemoryReader(const std::vector<std::int16_t>& samples) : samples_(samples) {}
    std::size_t operator()(std::span<std::uint16_t> out) {
        std::size_t n = 0;
        for (; n < out.size() && next_ < samples_.size(); ++n, ++next_) {
            // The bias maps -32768 to 0, 0 to 32768 and 32767 to 65535.
            out[n] = static_cast<std::uint16_t>(samples_[next_] + 32768);
        }
        // Returns fewer than requested at the end, and 0 once every sample has been handed out.
        return n;
    }

private:
    const std::vector<std::int16_t>& samples_;
    std::size_t next_ = 0;
};

struct EncodeResult {
    bool completed = false;
    std::vector<std::uint8_t> stream;
    std::vector<std::int32_t> ticks;
    // What the encoder's local decoder synthesised, scaled as the decoder scales its output.
    std::vector<std::int16_t> localOutput;
};

inline EncodeResult encodeSamples(const std::vector<std::int16_t>& samples, Mode mode,
                                  int cancelAfter = -1) {
    EncodeResult result;
    auto state = std::make_unique<EncoderState>();
    MemoryReader reader(samples);
    // std::ref makes the encoder call this reader, so `next_` advances on the object here rather
    // than on a copy.
    const SampleReader read = std::ref(reader);
    const FrameSink write = [&](std::span<const std::uint8_t> frame) {
        result.stream.insert(result.stream.end(), frame.begin(), frame.end());
        // The sample count is read from the state each time a frame is written: four sub-frames'
        // worth at the current sub-frame length.
        const std::size_t count = kSubframesPerFrame * state->subframeLength();
        for (std::size_t i = 0; i < count; ++i) {
            result.localOutput.push_back(scaleOutputSample(state->localSynthesis[i], 1));
        }
    };
    const ProgressTick tick = [&](std::int32_t done) {
        result.ticks.push_back(done);
        // Returns false on the tick that brings the count to `cancelAfter`; with 3, the first two
        // ticks continue and the third asks to stop.
        return cancelAfter < 0 || static_cast<int>(result.ticks.size()) < cancelAfter;
    };
    result.completed = encodeJob(*state, mode, read, write, tick);
    return result;
}

}  // namespace lowrate::test
