// Any byte stream decodes: random and mutated streams, and frames full of the values the encoder
// never writes (fixed gain indices 24..31, pair codes 435..511, delta lags leaving 0..255). Run
// under AddressSanitizer and UndefinedBehaviorSanitizer, a read or write outside a table, the
// history or the pulse vector fails the test.
#include "codec/lowrate/frame_decoder.h"
#include "tests/codec/lowrate/frame_builder.h"
#include "tests/codec/lowrate/stream_io.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lowrate {
namespace {

using Samples = std::vector<Word16>;

// Decodes frame by frame in memory, as the stream loop does, and returns every sample.
Samples decodeInMemory(const std::vector<std::uint8_t>& stream) {
    // A single state runs across the whole stream, as when decoding a file.
    LowRateState state;
    Samples all;
    // Sized for the longest frame of any mode.
    std::array<Word16, kMaxFrameSamples> out{};
    // A chunk needs at least two bytes, so a final single byte is skipped; the last chunk may be
    // shorter than a full frame.
    for (std::size_t at = 0; at + 2 <= stream.size(); at += kFrameBytes) {
        const std::size_t size = std::min(kFrameBytes, stream.size() - at);
        const int count = decodeFrame(state, std::span(stream.data() + at, size), out, 1);
        // The mode is the top two bits of the chunk's first byte, and even a short or garbled
        // chunk must give four whole sub-frames of that mode.
        const int mode = stream[at] >> 6;
        EXPECT_EQ(count, 4 * subframeLengthForMode(mode));
        all.insert(all.end(), out.begin(), out.begin() + count);
    }
    return all;
}

TEST(Robustness, ExtremeFieldValues) {
    test::RawFrame allOnes;
    allOnes.mode = 1;
    allOnes.lspIndices = {7, 15, 15, 15, 15, 7, 7, 7, 7, 7};
    for (std::size_t s = 0; s < 4; ++s) {
        // Each field is at its largest: lag 255 or 15 by sub-frame parity, pair code 511 and gain
        // index 31.
        allOnes.subframes[s] = {s % 2 == 0 ? 255u : 15u, 15, 1, 511, 1, 1, 31};
    }
    test::RawFrame lowLags = allOnes;
    for (std::size_t s = 0; s < 4; ++s) {
        lowLags.subframes[s].lagCode = 0;  // odd sub-frames: index -8
        // Pair codes 435..438 and gain indices 24..27 are values the encoder never writes.
        lowLags.subframes[s].pairCode = 435 + static_cast<unsigned>(s);
        lowLags.subframes[s].fixedGainIndex = 24 + static_cast<unsigned>(s);
    }
    // Two 360-byte streams of all-ones and all-zero bytes, then two streams of packed frames in
    // mixed order.
    const std::vector<std::vector<std::uint8_t>> streams = {
        std::vector<std::uint8_t>(18 * 20, 0xFF),
        std::vector<std::uint8_t>(18 * 20, 0x00),
        test::concat(
            {test::packFrame(allOnes), test::packFrame(lowLags), test::packFrame(allOnes)}),
        test::concat({test::packFrame(lowLags), test::packFrame(lowLags)}),
    };
    for (const auto& stream : streams) {
        const Samples first = decodeInMemory(stream);
        // A second decode starts from a fresh state and must give the same samples.
        EXPECT_EQ(decodeInMemory(stream), first) << "decoding is deterministic";
        const auto viaFiles = test::decodeBytes(stream);
        // The file-based stream loop must agree sample for sample with the in-memory loop.
        EXPECT_EQ(viaFiles.samples, first);
    }
}

TEST(Robustness, RandomAndMutatedStreams) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> frames(0, 6);
    std::uniform_int_distribution<int> tail(0, 17);
    const auto typical = test::concat({test::packFrame(test::typicalFrame(1)),
                                       test::packFrame(test::typicalFrame(2)),
                                       test::packFrame(test::typicalFrame(1))});
    std::size_t totalSamples = 0;
    for (int round = 0; round < 12000; ++round) {
        std::vector<std::uint8_t> stream;
        if (round % 2 == 0) {
            // Zero to six 18-byte blocks plus a 0..17 byte tail, so lengths run from 0 to 125,
            // empty included.
            stream.resize(18 * static_cast<std::size_t>(frames(rng)) +
                          static_cast<std::size_t>(tail(rng)));
            for (auto& b : stream) {
                b = static_cast<std::uint8_t>(byte(rng));
            }
        } else {
            stream = typical;
            // Between 1 and 12 flips, cycling with the round.
            const int flips = 1 + round % 12;
            for (int i = 0; i < flips; ++i) {
                const auto at =
                    std::uniform_int_distribution<std::size_t>(0, stream.size() - 1)(rng);
                // One bit is flipped at a random byte; the same bit can be picked twice, which
                // undoes the flip.
                stream[at] = static_cast<std::uint8_t>(stream[at] ^ (1u << (byte(rng) % 8)));
            }
            // The stream is then cut by 0..17 bytes from its end.
            stream.resize(stream.size() - static_cast<std::size_t>(tail(rng)));
        }
        const Samples samples = decodeInMemory(stream);
        totalSamples += samples.size();
        if (round % 50 == 0) {
            // The file path is slower, so it is checked only every 50th round.
            ASSERT_EQ(test::decodeBytes(stream).samples, samples) << "round " << round;
        }
    }
    // This guards against the loops quietly decoding almost nothing.
    EXPECT_GT(totalSamples, 2'000'000u);
}

}  // namespace
}  // namespace lowrate
