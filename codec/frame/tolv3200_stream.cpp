/*
 * Connects the TOLV3200 sample coder to files. The encode loop reads biased 16-bit samples in
 * blocks, brings them into the coder's range, and packs each pair of 4-bit codewords into one byte
 * through Tolv3200BytePacker. The decode loop splits each byte into two codewords and turns the
 * decoded values into clipped, gain-scaled 16-bit little-endian samples. Each loop keeps one
 * AdpcmState for the whole stream.
 */
#include "codec/frame/tolv3200_stream.h"

#include <array>
#include <vector>

#include "codec/tolv3200/tolv3200_coder.h"
#include "common/byte_order.h"

namespace transform {
namespace {

constexpr std::uint8_t kRunByte = 0xFF;
constexpr std::uint8_t kRunBreakByte = 0xFE;
constexpr int kLongestRun = 31;
constexpr std::int16_t kHighestUnclipped = 16383;
constexpr std::int16_t kLowestUnclipped = -16384;
constexpr std::size_t kBlock = 4096;

std::int16_t coderInput(std::uint16_t biased) {
    // Removes the 32768 bias and halves the result. Biased 0 gives -32768 and then -16384; biased
    // 65535 gives 32767 and then 16383. Coder input therefore lies in -16384..16383.
    return static_cast<std::int16_t>(static_cast<std::int16_t>(biased - 32768) >> 1);
}

}  // namespace

std::uint8_t Tolv3200BytePacker::Pack(std::uint8_t firstCode, std::uint8_t secondCode) {
    // Both codewords must fit in 4 bits, or the first would spill into the second's nibble.
    auto byte = static_cast<std::uint8_t>((firstCode << 4) | secondCode);
    if (first_) {
        // On the first call the first codeword is dropped and the high nibble is 0.
        byte = secondCode;
        first_ = false;
    }
    if (byte != kRunByte) {
        ffRun_ = 0;
        return byte;
    }
    // The 32nd 0xFF in a row is replaced and the count restarts, so the next 0xFF counts as 1
    // again.
    if (++ffRun_ > kLongestRun) {
        ffRun_ = 0;
        return kRunBreakByte;
    }
    return byte;
}

std::int16_t Tolv3200OutputSample(std::int16_t sr, int gainShift) {
    // With a gain shift of 1, 16383 gives 32766, and 16384 clips to 32767.
    if (sr > kHighestUnclipped)
        return INT16_MAX;
    if (sr < kLowestUnclipped)
        return INT16_MIN;
    return static_cast<std::int16_t>(sr * (1 << gainShift));
}

bool Tolv3200EncodeLoop(EncodeContext& job) {
    AdpcmState state{};
    Tolv3200InitState(state);
    const ProgressTick tick = job.progressTick(job.samplesAtStart());
    Tolv3200BytePacker packer;
    const SampleReader& read = job.sampleReader();

    std::vector<std::uint16_t> samples(kBlock);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kBlock / 2);
    std::uint32_t done = 0;
    bool cancelled = false;
    while (!cancelled) {
        // Blocks of whole pairs: only the input's last block can end in the middle of one.
        const std::size_t wanted = samples.size();
        const std::size_t got = read(samples);
        // An odd count leaves its last sample unencoded. A full block of 4096 is even, so only a
        // short last block can do this.
        const std::size_t pairs = got / 2;
        for (std::size_t i = 0; i < pairs && !cancelled; ++i) {
            const std::uint8_t first = Tolv3200EncodeSample(coderInput(samples[2 * i]), state);
            const std::uint8_t second = Tolv3200EncodeSample(coderInput(samples[2 * i + 1]), state);
            bytes.push_back(packer.Pack(first, second));
            done += 2;
            cancelled = !tick(done);
        }
        // Bytes formed before a cancel are still written.
        std::fwrite(bytes.data(), 1, bytes.size(), job.output());
        bytes.clear();
        // An input that is an exact multiple of 4096 samples ends one read later, when the read
        // returns 0 and nothing is written.
        if (got < wanted)
            break;  // the input's end
    }
    return !cancelled;
}

bool Tolv3200DecodeLoop(DecodeContext& job) {
    AdpcmState state{};
    Tolv3200InitState(state);
    const ProgressTick tick = job.progressTick();

    std::array<std::uint8_t, kBlock> input;
    std::vector<std::uint8_t> output;
    output.reserve(4 * kBlock);
    std::int64_t done = 0;
    bool cancelled = false;
    while (!cancelled) {
        const std::size_t got = std::fread(input.data(), 1, input.size(), job.input());
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got && !cancelled; ++i) {
            // High nibble first, giving samples 2k and 2k + 1 in order.
            for (const std::uint8_t codeword : {static_cast<std::uint8_t>(input[i] >> 4),
                                                static_cast<std::uint8_t>(input[i] & 0x0F)}) {
                const auto sample = static_cast<std::uint16_t>(
                    Tolv3200OutputSample(Tolv3200DecodeSample(codeword, state), kDecoderGainShift));
                std::array<std::uint8_t, 2> bytes{};
                common::storeLe16(bytes, sample);
                output.insert(output.end(), bytes.begin(), bytes.end());
            }
            // Progress counts input bytes. On cancel, the samples already decoded in this block
            // are still written.
            cancelled = !tick(++done);
        }
        std::fwrite(output.data(), 1, output.size(), job.output());
        output.clear();
    }
    return !cancelled;
}

}  // namespace transform
