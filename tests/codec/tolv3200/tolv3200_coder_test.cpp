/*
 * Tests the Tolv3200 coder's per-sample encoder and decoder, each of which advances a caller-owned
 * AdpcmState one call at a time. Small tables pin single outputs from a fresh state. A long mixed
 * signal checks that the adaptation stays within bounds and that a decoder fed the encoder's
 * codewords keeps the same state. A tone round trip checks the quality of the rebuilt signal, and
 * long seeded runs are pinned by digests. Every test starts from freshState and feeds samples in
 * order, since each call depends on all earlier ones.
 */
#include "codec/tolv3200/tolv3200_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/codec/frame/test_files.h"

namespace transform {
namespace {

// Value-initializes the state before Tolv3200InitState, so any field that call does not set starts
// at zero rather than indeterminate.
AdpcmState freshState() {
    AdpcmState state{};
    Tolv3200InitState(state);
    return state;
}

// One constant input level, how many times it is fed, and the single codeword every one of those
// calls must return.
struct ConstantInputCase {
    std::string name;
    std::int16_t x;  // on the coder's 15-bit scale
    int samples;
    std::uint8_t codeword;
};

class Tolv3200ConstantInput : public ::testing::TestWithParam<ConstantInputCase> {};

TEST_P(Tolv3200ConstantInput, EncodesEverySampleToOneCodeword) {
    const ConstantInputCase& c = GetParam();
    AdpcmState state = freshState();
    // ASSERT stops at the first mismatch, and the streamed index names the sample that drifted.
    for (int i = 0; i < c.samples; ++i)
        ASSERT_EQ(Tolv3200EncodeSample(c.x, state), c.codeword) << "sample " << i;
}

// The constant 1000 stays on codeword 7 for all eight samples: the decoding table shows a fresh
// decoder fed eight 7s rebuilding only 22 up to 282, still below 1000.
INSTANTIATE_TEST_SUITE_P(Encoder, Tolv3200ConstantInput,
                         ::testing::Values(
                             // A fresh coder chases a constant 1000 with its largest positive step.
                             ConstantInputCase{"ThousandGivesTheLargestPositiveStep", 1000, 8, 7},
                             // Silence never leaves the smallest positive magnitude.
                             ConstantInputCase{"SilenceGivesTheSmallestPositiveMagnitude", 0, 200,
                                               15}),
                         [](const auto& testCase) { return testCase.param.name; });

// A codeword sequence fed to a fresh decoder, and the SR value each call must return, in order.
struct DecodeCase {
    std::string name;
    std::vector<std::uint8_t> codewords;
    std::vector<std::int16_t> sr;
};

class Tolv3200Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Tolv3200Decoding, RebuildsTheSamplesOfAFreshState) {
    const DecodeCase& c = GetParam();
    AdpcmState state = freshState();
    std::vector<std::int16_t> sr;
    for (const std::uint8_t codeword : c.codewords)
        sr.push_back(Tolv3200DecodeSample(codeword, state));
    EXPECT_EQ(sr, c.sr);
}

// The first and last cases must agree: 0xF7 keeps the low nibble 7, so its outputs repeat codeword
// 7's ramp.
INSTANTIATE_TEST_SUITE_P(
    Decoder, Tolv3200Decoding,
    ::testing::Values(
        DecodeCase{"CodewordSevenRampsUp",
                   std::vector<std::uint8_t>(8, 7),
                   {22, 26, 32, 48, 65, 104, 160, 282}},
        // Byte 0xFE: a zero difference, then the smallest negative step at the initial scale
        // Y = 544: DQL = 4 + 136 = 140, so DEX = 1, DQT = 140 and M = (140 << 7) >> 13 = 2.
        DecodeCase{"ByteFEIsZeroThenTheSmallestNegativeStep", {0xF, 0xE}, {0, -2}},
        // Only the low four bits of the argument count.
        DecodeCase{"HighBitsAreIgnored",
                   std::vector<std::uint8_t>(8, 0xF7),
                   {22, 26, 32, 48, 65, 104, 160, 282}}),
    [](const auto& testCase) { return testCase.param.name; });

// Random speech-like input: the adaptation stays inside its limits and a decoder fed the
// encoder's codewords holds exactly the encoder's state.
TEST(Tolv3200Coder, AdaptationStaysInItsLimitsAndDecoderTracksEncoder) {
    // A fixed seed makes every run feed the same signal, so a failing sample index can be
    // reproduced.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 6000);
    AdpcmState encoder = freshState();
    AdpcmState decoder = freshState();
    double level = 0;
    for (int i = 0; i < 200000; ++i) {
        // Bursts of loud noise, tones and silence.
        const int phase = (i / 4000) % 4;
        // Each phase lasts 4000 samples and the four phases cycle in turn, so the 200000 samples
        // pass through 50 phases. Phase 2 is a full-scale square wave, 25 samples high then 25
        // low.
        if (phase == 0)
            level = noise(random);
        else if (phase == 1)
            level = 16000 * std::sin(i * 0.3);
        else if (phase == 2)
            level = (i % 50 < 25) ? 32767 : -32768;
        else
            level = 0;
        // The clamp keeps noise draws beyond the 16-bit range from wrapping in the cast; the tone
        // and the square already fit.
        const auto sample = static_cast<std::int16_t>(std::clamp(level, -32768.0, 32767.0));
        // The arithmetic shift halves the sample onto the coder's 15-bit scale, e.g. 32767 becomes
        // 16383 and -32768 becomes -16384.
        const std::uint8_t code =
            Tolv3200EncodeSample(static_cast<std::int16_t>(sample >> 1), encoder);
        Tolv3200DecodeSample(code, decoder);
        // The bounds are checked after every sample, so one excursion fails at that sample. The a1
        // bound narrows as a2 grows, e.g. a2 = 12288 allows |a1| only up to 3072.
        ASSERT_GE(encoder.yu, 544);
        ASSERT_LE(encoder.yu, 5120);
        ASSERT_GE(encoder.a2, -12288);
        ASSERT_LE(encoder.a2, 12288);
        ASSERT_LE(std::abs(encoder.a1), 15360 - encoder.a2);
        // Equal sr1, yl and b after every call show the decoder rebuilding the encoder's own
        // prediction from the codewords alone.
        ASSERT_EQ(encoder.sr1, decoder.sr1) << "sample " << i;
        ASSERT_EQ(encoder.yl, decoder.yl);
        ASSERT_EQ(encoder.b, decoder.b);
    }
}

TEST(Tolv3200Coder, RoundTripOfAToneKeepsItsShape) {
    AdpcmState encoder = freshState();
    AdpcmState decoder = freshState();
    double signal = 0;
    double error = 0;
    for (int i = 0; i < 8000; ++i) {
        // A 440 Hz tone at 8000 samples per second with peak 8000. It is halved onto the coder's
        // scale, and out doubles it back, so the error is measured on the input's scale.
        const auto x =
            static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * 440 * i / 8000.0)));
        const std::int16_t sr = Tolv3200DecodeSample(
            Tolv3200EncodeSample(static_cast<std::int16_t>(x >> 1), encoder), decoder);
        const int out = 2 * sr;
        // The first 800 samples, a tenth of a second, are left out of both sums.
        if (i >= 800) {  // after the scale has settled
            signal += double(x) * x;
            error += double(out - x) * (out - x);
        }
    }
    // Above 20 dB means the error energy is under one hundredth of the signal energy.
    const double snrDb = 10 * std::log10(signal / error);
    EXPECT_GT(snrDb, 20.0);
}

// Long coder runs pinned by their digest: the coder may change how it computes, never what. The
// signals reach every branch of the adaptation, inputs beyond the 15-bit scale included, and the
// decoder takes every codeword in any order.
enum class CoderSignal { fullRangeNoise, halfScaleNoise, fullScaleSquare, burstsAndSilence };

// Builds n samples of the chosen signal from a fixed seed. random() is drawn once per sample
// whatever the signal, so every signal sees the same sequence and the digests stay reproducible.
std::vector<std::int16_t> coderInput(CoderSignal signal, std::size_t n) {
    std::mt19937 random(20261214);
    std::vector<std::int16_t> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The low 16 bits shifted down by 32768 give a value in [-32768, 32767], the full int16
        // range.
        const auto bits = static_cast<std::int32_t>(random() & 0xFFFF) - 32768;
        switch (signal) {
            case CoderSignal::fullRangeNoise:
                x[i] = static_cast<std::int16_t>(bits);
                break;
            case CoderSignal::halfScaleNoise:
                // Halving gives [-16384, 16383], the coder's 15-bit range.
                x[i] = static_cast<std::int16_t>(bits >> 1);
                break;
            case CoderSignal::fullScaleSquare:
                // Period 40: samples 0 to 19 are -16384, samples 20 to 39 are 16383, and so on.
                x[i] = (i / 20) % 2 != 0 ? std::int16_t{16383} : std::int16_t{-16384};
                break;
            case CoderSignal::burstsAndSilence: {
                // Noise at a level that changes every 1000 samples, silence, and the smallest
                // values.
                const std::size_t segment = i / 1000;
                // The shift cycles every 16 segments while the zero and ±1 segments recur every 5,
                // so the noise segments meet many different shifts. For example, segment 7 is
                // noise shifted by 7, within [-128, 127].
                const int shift = static_cast<int>(segment % 16);
                x[i] = segment % 5 == 3   ? std::int16_t{0}
                       : segment % 5 == 4 ? static_cast<std::int16_t>(bits & 1 ? 1 : -1)
                                          : static_cast<std::int16_t>((bits >> 1) >> shift);
                break;
            }
        }
    }
    return x;
}

// Packs each sample low byte first, so the digest does not depend on host byte order; e.g. -2
// gives the bytes 0xFE, 0xFF.
std::string digestOfSamples(const std::vector<std::int16_t>& samples) {
    testing::Bytes bytes;
    for (const std::int16_t sample : samples) {
        bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
    }
    return testing::digestOf(bytes);
}

struct EncoderDigestCase {
    std::string name;
    CoderSignal signal;
    const char* codewordsDigest;
    const char* reconstructedDigest;  // the decoder's SR from those codewords
};

class Tolv3200EncoderDigest : public ::testing::TestWithParam<EncoderDigestCase> {};

// Encoder and decoder run in lockstep over 200000 samples. The first digest fixes the codewords,
// and the second fixes what a decoder rebuilds from them.
TEST_P(Tolv3200EncoderDigest, CodewordsAndReconstructionAreUnchanged) {
    const EncoderDigestCase& c = GetParam();
    AdpcmState encoder = freshState();
    AdpcmState decoder = freshState();
    testing::Bytes codewords;
    std::vector<std::int16_t> reconstructed;
    for (const std::int16_t x : coderInput(c.signal, 200000)) {
        codewords.push_back(Tolv3200EncodeSample(x, encoder));
        reconstructed.push_back(Tolv3200DecodeSample(codewords.back(), decoder));
    }
    EXPECT_EQ(testing::digestOf(codewords), c.codewordsDigest);
    EXPECT_EQ(digestOfSamples(reconstructed), c.reconstructedDigest);
}

INSTANTIATE_TEST_SUITE_P(
    Coder, Tolv3200EncoderDigest,
    ::testing::Values(EncoderDigestCase{"FullRangeNoise", CoderSignal::fullRangeNoise,
                                        "3d37788b7888baa1", "0909a99bcc247b4e"},
                      EncoderDigestCase{"HalfScaleNoise", CoderSignal::halfScaleNoise,
                                        "38da41052bed7044", "9a29d5655c4c7ef3"},
                      EncoderDigestCase{"FullScaleSquare", CoderSignal::fullScaleSquare,
                                        "3f956445aba4d4d5", "6b956a4ff773193d"},
                      EncoderDigestCase{"BurstsAndSilence", CoderSignal::burstsAndSilence,
                                        "9fa70a76d6e41ec6", "47b7f79743fef911"}),
    testing::CaseName{});

// Every codeword after every other, and long runs of each, from a fresh decoder.
TEST(Tolv3200Decoder, RandomCodewordsAndRunsAreUnchanged) {
    // The cast keeps the low eight bits of each draw; only the low four are used, so all 16
    // codewords arrive in random order.
    std::mt19937 random(20261215);
    AdpcmState state = freshState();
    std::vector<std::int16_t> sr;
    for (int i = 0; i < 200000; ++i)
        sr.push_back(Tolv3200DecodeSample(static_cast<std::uint8_t>(random()), state));
    // The second pass continues from the state the random pass left. It feeds runs of 997 copies
    // of each codeword 0 to 15 in turn, about 200 runs in all.
    for (int i = 0; i < 200000; ++i)
        sr.push_back(Tolv3200DecodeSample(static_cast<std::uint8_t>((i / 997) % 16), state));
    EXPECT_EQ(digestOfSamples(sr), "5832109ed02ede20");
}

}  // namespace
}  // namespace transform
