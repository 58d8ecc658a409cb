// The decoding loop over whole streams: frame boundaries, short ends, mode changes, progress and
// cancellation.
#include "tests/codec/lowrate/frame_builder.h"
#include "tests/codec/lowrate/stream_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace lowrate {
namespace {

using test::concat;
using test::decodeBytes;
using test::packFrame;
using test::typicalFrame;

// Copies a fixed-size packed frame into a vector, so it can be decoded as a stream of its own.
std::vector<std::uint8_t> bytesOf(const test::FrameBytes& frame) {
    return {frame.begin(), frame.end()};
}

// True when any decoded sample is non-zero, which tells real output apart from silence.
bool hasSignal(const std::vector<std::int16_t>& samples) {
    return std::any_of(samples.begin(), samples.end(), [](std::int16_t s) { return s != 0; });
}

TEST(DecodeStream, SamplesPerStreamLength) {
    const auto f480 = packFrame(typicalFrame(1));
    const auto f720 = packFrame(typicalFrame(2));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> stream;
        std::size_t frames;
        std::size_t samples;
    };
    // Two whole TOLV480 frames followed by one stray byte.
    auto twoAndOne = concat({f480, f480});
    twoAndOne.push_back(0x40);
    // A TOLV480 frame decodes to 240 samples and a TOLV720 frame to 160. Two bytes are already
    // enough to produce a frame, while a single byte produces nothing. Ticks count the frames
    // decoded.
    const Case cases[] = {
        {"empty", {}, 0, 0},
        {"a single byte", {0x40}, 0, 0},
        {"two bytes make a frame", {f480[0], f480[1]}, 1, 240},
        {"one TOLV480 frame", bytesOf(f480), 1, 240},
        {"one TOLV720 frame", bytesOf(f720), 1, 160},
        {"a trailing single byte is ignored", twoAndOne, 2, 480},
    };
    for (const auto& c : cases) {
        const auto result = decodeBytes(c.stream);
        EXPECT_TRUE(result.completed) << c.what;
        EXPECT_EQ(result.samples.size(), c.samples) << c.what;
        EXPECT_EQ(result.ticks.size(), c.frames) << c.what;
    }
}

TEST(DecodeStream, SeventeenBytesDecodeAsAFrameEndingIn0xFF) {
    for (const unsigned mode : {1u, 2u}) {
        auto full = packFrame(typicalFrame(mode));
        // Sets the last byte of the 18-byte frame to 0xFF, then cuts that byte off. The 17-byte
        // stream must decode exactly like the full frame, so a frame missing only its last byte is
        // read as if that byte were 0xFF.
        full[17] = 0xFF;
        const std::vector<std::uint8_t> cut(full.begin(), full.end() - 1);
        const auto fromCut = decodeBytes(cut);
        const auto fromFull = decodeBytes(bytesOf(full));
        EXPECT_EQ(fromCut.samples.size(), mode == 1 ? 240u : 160u);
        EXPECT_EQ(fromCut.samples, fromFull.samples);
        EXPECT_TRUE(hasSignal(fromCut.samples));
    }
}

TEST(DecodeStream, ModeMayChangeBetweenFrames) {
    const auto a = packFrame(typicalFrame(1));
    const auto b = packFrame(typicalFrame(2));
    auto mode0 = typicalFrame(0);
    auto mode3 = typicalFrame(3);
    // Mode 1 frames give 240 samples; modes 0, 2 and 3 give 160: 240 + 160 + 160 + 160 + 240 =
    // 960.
    const auto mixed = decodeBytes(concat({a, b, packFrame(mode0), packFrame(mode3), a}));
    ASSERT_EQ(mixed.samples.size(), 240u + 160 + 160 + 160 + 240);

    // The first frame decodes as it would alone; the second continues from the first's state, so
    // it differs from the same frame decoded alone.
    const auto aAlone = decodeBytes(bytesOf(a));
    const auto bAlone = decodeBytes(bytesOf(b));
    // Only the first 240 samples of the mixed stream are compared with frame a decoded alone.
    EXPECT_TRUE(std::equal(aAlone.samples.begin(), aAlone.samples.end(), mixed.samples.begin()));
    EXPECT_FALSE(
        std::equal(bAlone.samples.begin(), bAlone.samples.end(), mixed.samples.begin() + 240));

    // Modes 0, 2 and 3 all decode as TOLV720: the same bits apart from the mode give the same
    // samples.
    const auto with0 = decodeBytes(concat({a, packFrame(mode0)}));
    const auto with2 = decodeBytes(concat({a, b}));
    EXPECT_EQ(with0.samples, with2.samples);
}

TEST(DecodeStream, ProgressCountsFramesOfEighteenBytesAndCancels) {
    const auto f = packFrame(typicalFrame(2));
    const auto stream = concat({f, f, f, f});
    const auto all = decodeBytes(stream);
    EXPECT_TRUE(all.completed);
    // Each tick reports the running count of bytes consumed, which grows by 18 per frame.
    EXPECT_EQ(all.ticks, (std::vector<std::int32_t>{18, 36, 54, 72}));

    // This run stops after two ticks and reports that it did not complete. Its output is two
    // TOLV720 frames, 2 * 160 = 320 samples, identical to the start of the full decode.
    const auto cancelled = decodeBytes(stream, 1, 2);
    EXPECT_FALSE(cancelled.completed);
    EXPECT_EQ(cancelled.ticks.size(), 2u);
    ASSERT_EQ(cancelled.samples.size(), 320u);
    EXPECT_TRUE(
        std::equal(cancelled.samples.begin(), cancelled.samples.end(), all.samples.begin()));
}

TEST(DecodeStream, GainShiftDoublesAndClamps) {
    const auto f = packFrame(typicalFrame(1));
    const auto stream = concat({f, f, f});
    // With 1 instead of 0, each sample is doubled and clamped to 16 bits. For example, 20000
    // becomes 32767 and -20000 becomes -32768.
    const auto plain = decodeBytes(stream, 0);
    const auto doubled = decodeBytes(stream, 1);
    ASSERT_EQ(plain.samples.size(), doubled.samples.size());
    for (std::size_t i = 0; i < plain.samples.size(); ++i) {
        const int expected = std::clamp(2 * plain.samples[i], -32768, 32767);
        ASSERT_EQ(doubled.samples[i], expected) << i;
    }
    EXPECT_TRUE(hasSignal(plain.samples));
}

}  // namespace
}  // namespace lowrate
