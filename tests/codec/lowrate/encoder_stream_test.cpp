// The encoder's frame loop over whole inputs: frame counts, the mode in every frame's first byte,
// progress ticks, cancellation, and the stream written through a file.
#include "tests/codec/lowrate/speech_fixture.h"
#include "tests/codec/lowrate/stream_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lowrate {
namespace {

// A sine of amplitude 6000 at 0.21 radians per sample, rounded to the nearest integer; it is
// deterministic, so every run encodes the same input.
std::vector<std::int16_t> tone(std::size_t n) {
    std::vector<std::int16_t> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        samples[i] =
            static_cast<std::int16_t>(std::lround(6000 * std::sin(0.21 * static_cast<double>(i))));
    }
    return samples;
}

// A frame takes four sub-frames: 240 samples for TOLV480 and 160 for TOLV720. After the first
// frame only whole frames are encoded, so 479 gives 1 and 1000 gives 6 (1000 / 160 = 6.25), while
// the first frame is written even from 0 or 100 samples.
TEST(EncoderStream, FramesPerInputLength) {
    struct Case {
        Mode mode;
        std::size_t samples;
        std::size_t frames;
    };
    const Case cases[] = {
        {Mode::tolv480, 240, 1},
        {Mode::tolv480, 480, 2},
        {Mode::tolv480, 479, 1},
        {Mode::tolv480, 2400, 10},
        {Mode::tolv720, 160, 1},
        {Mode::tolv720, 320, 2},
        {Mode::tolv720, 319, 1},
        {Mode::tolv720, 1000, 6},
        // The first block is encoded however much of it arrived.
        {Mode::tolv480, 0, 1},
        {Mode::tolv720, 100, 1},
    };
    for (const auto& c : cases) {
        const auto result = test::encodeSamples(tone(c.samples), c.mode);
        EXPECT_TRUE(result.completed);
        EXPECT_EQ(result.stream.size(), 18 * c.frames) << c.samples << " samples";
        // One tick per frame, counting 1, 2, ... up to the frame count.
        std::vector<std::int32_t> ticks;
        for (std::size_t f = 1; f <= c.frames; ++f) {
            ticks.push_back(static_cast<std::int32_t>(f));
        }
        EXPECT_EQ(result.ticks, ticks) << c.samples << " samples";
    }
}

// The mode sits in the top two bits of each frame's first byte: 01 for TOLV480 (0x40..0x7F) and 10
// for TOLV720 (0x80..0xBF).
TEST(EncoderStream, EveryFrameCarriesItsMode) {
    const auto speech = test::speechFixture();
    struct Case {
        Mode mode;
        std::uint8_t lowest;
        std::uint8_t highest;
    };
    for (const Case& c : {Case{Mode::tolv480, 0x40, 0x7F}, Case{Mode::tolv720, 0x80, 0xBF}}) {
        const auto result = test::encodeSamples(speech, c.mode);
        ASSERT_FALSE(result.stream.empty());
        for (std::size_t at = 0; at < result.stream.size(); at += 18) {
            EXPECT_GE(result.stream[at], c.lowest) << "frame " << at / 18;
            EXPECT_LE(result.stream[at], c.highest) << "frame " << at / 18;
        }
    }
}

// With 3 as the third argument the job ends after three ticks, out of the ten frames that 2400
// samples would give; the three frames already written are kept, and the result is not completed.
TEST(EncoderStream, CancelKeepsTheFramesWritten) {
    const auto result = test::encodeSamples(tone(2400), Mode::tolv480, 3);
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.ticks.size(), 3u);
    EXPECT_EQ(result.stream.size(), 3u * 18);
}

TEST(EncoderStream, FileStreamMatchesTheFrames) {
    const auto speech = test::speechFixture();
    // The first 8000 samples, one second at 8000 Hz, so both modes write many frames.
    const std::vector<std::int16_t> part(speech.begin(), speech.begin() + 8000);
    for (const Mode mode : {Mode::tolv480, Mode::tolv720}) {
        const auto expected = test::encodeSamples(part, mode);
        test::UniqueFile out = test::temporaryFile();
        test::MemoryReader reader(part);
        std::vector<std::int32_t> ticks;
        std::vector<std::string> diagnostics;
        const bool completed = encodeStream(
            std::ref(reader), out.get(), mode,
            [&](std::int32_t done) {
                ticks.push_back(done);
                return true;
            },
            [&](std::string_view line) { diagnostics.emplace_back(line); });
        EXPECT_TRUE(completed);
        EXPECT_EQ(ticks, expected.ticks);
        // Writing left the file position at the end; reading must start from the beginning.
        std::rewind(out.get());
        // One byte more than expected is read, so a longer file shows up as a mismatch after the
        // resize.
        std::vector<std::uint8_t> written(expected.stream.size() + 1);
        written.resize(std::fread(written.data(), 1, written.size(), out.get()));
        EXPECT_EQ(written, expected.stream);
    }
}

}  // namespace
}  // namespace lowrate
