/*
 * Checks the TOLV3200 sample coder against hand-traced values and long runs. Each test starts from
 * Tolv3200InitState and feeds the encoder or decoder one sample or codeword at a time. It then
 * checks codewords, reconstructed values, the output doubling and the adaptation state. Encoder
 * and decoder keep separate AdpcmState objects, which stay equal only while the decoder is given
 * every codeword in order. Input is halved with >> 1 before encoding, and Tolv3200OutputSample
 * doubles it back. The last tests cover Tolv3200BytePacker's first-byte and 0xFF-run rules.
 */
#include "codec/frame/tolv3200_coder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "codec/frame/tolv3200_stream.h"

namespace transform {
namespace {

TEST(Tolv3200Coder, ConstantInputGivesTheLargestPositiveCodeword) {
    AdpcmState state{};
    Tolv3200InitState(state);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Tolv3200EncodeSample(1000, state), 7) << "sample " << i;
}

TEST(Tolv3200Coder, DecoderRebuildsTheListedRampFromCodewordSeven) {
    AdpcmState state{};
    Tolv3200InitState(state);
    // Each value is the reconstruction after one more codeword 7; the increments grow from 4 to
    // 122 as the codeword repeats.
    const std::vector<int> expectedSr{22, 26, 32, 48, 65, 104, 160, 282};
    // Each output is exactly twice its entry in expectedSr, far from the clipping limits.
    const std::vector<int> expectedOutput{44, 52, 64, 96, 130, 208, 320, 564};
    for (std::size_t i = 0; i < expectedSr.size(); ++i) {
        const std::int16_t sr = Tolv3200DecodeSample(7, state);
        EXPECT_EQ(sr, expectedSr[i]) << "sample " << i;
        EXPECT_EQ(Tolv3200OutputSample(sr, kDecoderGainShift), expectedOutput[i]);
    }
}

TEST(Tolv3200Coder, DecoderUsesOnlyTheLowFourBits) {
    AdpcmState plain{};
    AdpcmState padded{};
    Tolv3200InitState(plain);
    Tolv3200InitState(padded);
    // Both states get the same sequence, so any use of the high nibble 0xF0 would make the decoded
    // values differ at some step.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Tolv3200DecodeSample(0xF7, padded), Tolv3200DecodeSample(7, plain));
}

TEST(Tolv3200Coder, SilenceEncodesToTheSmallestPositiveMagnitude) {
    AdpcmState state{};
    Tolv3200InitState(state);
    // ASSERT stops at the first mismatch, so one failure does not print 200 lines.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(Tolv3200EncodeSample(0, state), 15) << "sample " << i;
}

TEST(Tolv3200Coder, ByteFEDecodesAsZeroDifferenceThenSmallestNegativeStep) {
    AdpcmState state{};
    Tolv3200InitState(state);
    // The first codeword, 0xF, decodes as a zero difference from the initial value 0.
    EXPECT_EQ(Tolv3200DecodeSample(0xF, state), 0);
    const std::int16_t second = Tolv3200DecodeSample(0xE, state);
    EXPECT_LT(second, 0);
    // The smallest negative step at the initial scale Y = 544: DQL = 4 + 136 = 140, so DEX = 1,
    // DQT = 140 and M = (140 << 7) >> 13 = 2.
    EXPECT_EQ(second, -2);
}

// Random speech-like input: the adaptation stays inside its limits and a decoder fed the
// encoder's codewords holds exactly the encoder's state.
TEST(Tolv3200Coder, AdaptationStaysInItsLimitsAndDecoderTracksEncoder) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 6000);
    AdpcmState encoder{};
    AdpcmState decoder{};
    Tolv3200InitState(encoder);
    Tolv3200InitState(decoder);
    double level = 0;
    // 200000 samples run through the four signal kinds 12.5 times in 4000-sample phases, so each
    // transition between them is crossed many times.
    for (int i = 0; i < 200000; ++i) {
        // Bursts of loud noise, tones and silence.
        const int phase = (i / 4000) % 4;
        if (phase == 0)
            level = noise(random);
        else if (phase == 1)
            level = 16000 * std::sin(i * 0.3);
        else if (phase == 2)
            level = (i % 50 < 25) ? 32767 : -32768;
        else
            level = 0;
        // The clamp keeps noise tails beyond int16 from wrapping in the cast.
        const auto sample = static_cast<std::int16_t>(std::clamp(level, -32768.0, 32767.0));
        // The input is halved before encoding, the same halving that the output step doubles back.
        const std::uint8_t code =
            Tolv3200EncodeSample(static_cast<std::int16_t>(sample >> 1), encoder);
        // The decoder sees only the codeword, so equal sr1, yl and b below show that the codeword
        // stream alone carries the state.
        Tolv3200DecodeSample(code, decoder);
        // The bounds are checked after every sample: yu within 544..5120, a2 within ±12288, and
        // |a1| at most 15360 − a2, so the room for a1 shrinks as a2 grows.
        ASSERT_GE(encoder.yu, 544);
        ASSERT_LE(encoder.yu, 5120);
        ASSERT_GE(encoder.a2, -12288);
        ASSERT_LE(encoder.a2, 12288);
        ASSERT_LE(std::abs(encoder.a1), 15360 - encoder.a2);
        ASSERT_EQ(encoder.sr1, decoder.sr1) << "sample " << i;
        ASSERT_EQ(encoder.yl, decoder.yl);
        ASSERT_EQ(encoder.b, decoder.b);
    }
}

TEST(Tolv3200Coder, RoundTripOfAToneKeepsItsShape) {
    AdpcmState encoder{};
    AdpcmState decoder{};
    Tolv3200InitState(encoder);
    Tolv3200InitState(decoder);
    double signal = 0;
    double error = 0;
    // One second at 8000 Hz of a 440 Hz tone at amplitude 8000.
    for (int i = 0; i < 8000; ++i) {
        const auto x =
            static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * i / 8000.0)));
        const std::int16_t out = Tolv3200OutputSample(
            Tolv3200DecodeSample(Tolv3200EncodeSample(static_cast<std::int16_t>(x >> 1), encoder),
                                 decoder),
            kDecoderGainShift);
        // The error is measured against the unhalved x, so the output doubling is part of what is
        // checked.
        if (i >= 800) {  // after the scale has settled
            signal += double(x) * x;
            error += double(out - x) * (out - x);
        }
    }
    const double snrDb = 10 * std::log10(signal / error);
    // 20 dB means the error energy is under 1% of the signal energy over the last 7200 samples.
    EXPECT_GT(snrDb, 20.0);
}

struct OutputCase {
    std::int16_t sr;
    std::int16_t expected;
};

class Tolv3200OutputLimits : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Tolv3200OutputLimits, DoublesInsideTheLimitsAndClipsOutside) {
    EXPECT_EQ(Tolv3200OutputSample(GetParam().sr, kDecoderGainShift), GetParam().expected);
}

// 2 × 16384 = 32768 clips to 32767, while 2 × −16384 = −32768 fits exactly; from −16385 down,
// every value clips to −32768.
INSTANTIATE_TEST_SUITE_P(Samples, Tolv3200OutputLimits,
                         ::testing::Values(OutputCase{16384, 32767}, OutputCase{32767, 32767},
                                           OutputCase{16383, 32766}, OutputCase{-16384, -32768},
                                           OutputCase{-16385, -32768}, OutputCase{-32768, -32768},
                                           OutputCase{0, 0}, OutputCase{-1, -2}));

TEST(Tolv3200BytePacker, FirstByteKeepsOnlyItsSecondCodeword) {
    Tolv3200BytePacker packer;
    // The first Pack returns only its second codeword; later calls give first << 4 | second, here
    // 0xA5.
    EXPECT_EQ(packer.Pack(0xA, 0x5), 0x05);
    EXPECT_EQ(packer.Pack(0xA, 0x5), 0xA5);
}

TEST(Tolv3200BytePacker, BreaksEveryRunOfThirtyTwoFFBytes) {
    Tolv3200BytePacker packer;
    // The leading 0x0F is not 0xFF, so it starts no run.
    packer.Pack(0xF, 0xF);  // the first byte is 0x0F
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 100; ++i)
        bytes.push_back(packer.Pack(0xF, 0xF));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], (i + 1) % 32 == 0 ? 0xFE : 0xFF) << "byte " << i;
}

TEST(Tolv3200BytePacker, AnyOtherByteRestartsTheRun) {
    Tolv3200BytePacker packer;
    packer.Pack(0, 0);
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(packer.Pack(0xF, 0xF), 0xFF);
    // 0x12 resets the count, so the next 0xFE comes only on the 32nd 0xFF after it.
    EXPECT_EQ(packer.Pack(0x1, 0x2), 0x12);
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(packer.Pack(0xF, 0xF), 0xFF) << "byte " << i;
    EXPECT_EQ(packer.Pack(0xF, 0xF), 0xFE);
}

}  // namespace
}  // namespace transform
