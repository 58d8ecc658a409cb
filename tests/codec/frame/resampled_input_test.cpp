// The threaded rate conversion of an encoder's input and the queue between its two threads.
// Also run under ThreadSanitizer (scripts/test-threads.sh).
#include "codec/frame/resampled_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "codec/frame/resampler.h"
#include "tests/codec/frame/test_files.h"

namespace transform {
namespace {

using testing::ScratchDir;

// Gives 0, 1, 2, … as 16-bit values, which wrap past 65535, so every position still carries a
// known value.
std::vector<std::uint16_t> counting(std::size_t n) {
    std::vector<std::uint16_t> values(n);
    std::iota(values.begin(), values.end(), std::uint16_t{0});
    return values;
}

TEST(SampleBlockQueue, PassesEverySampleInOrderWhateverTheBlockSizes) {
    const std::vector<std::uint16_t> sent = counting(100'003);
    // Judged by the cancel test below, where (2, 100) takes five blocks to hold 500 samples, this
    // queue has room for three blocks of 1000 samples.
    SampleBlockQueue queue(3, 1000);
    std::thread producer([&] {
        std::size_t at = 0;
        // Piece sizes run 1, 8, 57, 400, 2801, 1614, … and stay between 1 and 2999, so writes both
        // fall inside a 1000-sample block and span several blocks.
        for (std::size_t piece = 1; at < sent.size(); piece = piece * 7 % 2999 + 1) {
            const std::size_t count = std::min(piece, sent.size() - at);
            // Breaking still reaches Close, so the reading loop ends instead of waiting.
            if (!queue.Write(std::span(sent).subspan(at, count))) {
                ADD_FAILURE() << "the queue refused samples";
                break;
            }
            at += count;
        }
        // After Close the reader drains what is left and then receives 0.
        queue.Close();
    });
    std::vector<std::uint16_t> received;
    std::vector<std::uint16_t> buffer(1234);
    // got starts at 1 only to enter the loop; a Read of 0 ends it.
    for (std::size_t got = 1; got != 0;) {
        got = queue.Read(buffer);
        received.insert(received.end(), buffer.begin(),
                        buffer.begin() + static_cast<std::ptrdiff_t>(got));
        // Each earlier read must fill the 1234-sample buffer, whatever block boundaries the writer
        // left; a shorter read is allowed only once every sample has arrived.
        if (got != 0 && got < buffer.size()) {
            EXPECT_EQ(received.size(), sent.size()) << "a short read only at the end";
        }
    }
    producer.join();
    EXPECT_EQ(received, sent);
}

TEST(SampleBlockQueue, CancelReleasesAProducerWaitingForRoom) {
    SampleBlockQueue queue(2, 100);
    std::thread producer([&] {
        // Five blocks into room for two: this waits until the consumer gives up.
        EXPECT_FALSE(queue.Write(counting(500)));
    });
    std::vector<std::uint16_t> first(150);
    // The producer is still waiting for room for its remaining samples when Cancel is called, and
    // its Write must then return false.
    ASSERT_EQ(queue.Read(first), first.size());
    queue.Cancel();
    producer.join();
    std::vector<std::uint16_t> more(10);
    // After Cancel, Read returns nothing even though samples are still queued.
    EXPECT_EQ(queue.Read(more), 0u);
}

// A 44100 Hz stereo WAV of a tone and its biased mono mix, as the reader gives it.
struct StereoInput {
    std::string path;
    // The mono samples the reader is expected to hand to the resampler, one per frame.
    std::vector<std::uint16_t> mixed;
};

StereoInput writeStereoInput(const ScratchDir& dir, std::size_t frames) {
    StereoInput input{dir.path("talk.wav"), {}};
    std::vector<std::int16_t> interleaved;
    for (const std::int16_t s : testing::tone(440, 12000, frames, 44100)) {
        // The right channel is -s/3, so the mix differs from either channel alone: s = 12000 gives
        // right = -4000.
        const auto right = static_cast<std::int16_t>(-s / 3);
        interleaved.push_back(s);
        interleaved.push_back(right);
        input.mixed.push_back(BiasedMeanOfSigned16(s, right));
    }
    testing::writeFile(input.path, testing::makeWav({.channels = 2, .rate = 44100}, interleaved));
    return input;
}

// The reference output: the whole input in one Push, then Finish, at the same rates as the stereo
// file.
std::vector<std::uint16_t> resampledAtOnce(const std::vector<std::uint16_t>& input) {
    Resampler resampler(44100, 8000, 4000);
    std::vector<std::uint16_t> output;
    resampler.Push(input, output);
    resampler.Finish(output);
    return output;
}

AudioSource opened(const std::string& path) {
    AudioSource source;
    // A failed open is recorded, and the source is still returned.
    EXPECT_EQ(OpenAudioSource(path, source), 0);
    return source;
}

TEST(ResampledInput, GivesTheResamplersSamplesInAnyReadSizes) {
    ScratchDir dir;
    const StereoInput input = writeStereoInput(dir, 100'001);
    const std::vector<std::uint16_t> expected = resampledAtOnce(input.mixed);
    // 100,001 frames give about 100001 × 8000 / 44100 ≈ 18141 output samples, so 100,000 takes
    // everything in one read, while 1 and 240 cross many internal boundaries.
    for (const std::size_t readSize : {std::size_t{1}, std::size_t{240}, std::size_t{100'000}}) {
        ResampledInput resampled(opened(input.path));
        EXPECT_NEAR(resampled.expectedSamples(), static_cast<double>(expected.size()), 1);
        std::vector<std::uint16_t> received;
        std::vector<std::uint16_t> buffer(readSize);
        for (std::size_t got = 1; got != 0;) {
            got = resampled.Read(buffer);
            received.insert(received.end(), buffer.begin(),
                            buffer.begin() + static_cast<std::ptrdiff_t>(got));
        }
        EXPECT_EQ(received, expected) << "read " << readSize << " at a time";
    }
}

// The encoder stops reading (Esc): the conversion thread, waiting for room in the queue, ends.
TEST(ResampledInput, StopsWhenItsReaderGoesAway) {
    ScratchDir dir;
    // Ten seconds of input, so most of the output is still unread when ResampledInput is destroyed
    // after 100 samples; the test can only finish if destruction returns without the reader.
    const StereoInput input = writeStereoInput(dir, 441'000);
    std::vector<std::uint16_t> some(100);
    {
        ResampledInput resampled(opened(input.path));
        ASSERT_EQ(resampled.Read(some), some.size());
    }
    // The 100 samples read before stopping match the start of the single-pass reference.
    EXPECT_TRUE(std::equal(some.begin(), some.end(), resampledAtOnce(input.mixed).begin()));
}

}  // namespace
}  // namespace transform
