// The resampled 8000 Hz signal and the TOLV3200 stream coded from it are pinned by their digests
// for a table of inputs (every common rate, mono and stereo, 8 and 16 bits, odd and tiny lengths,
// a full-scale square that drives the output to its limits): the rate conversion may change how
// it computes, never what it computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/frame/conversion_job.h"
#include "codec/frame/resampled_input.h"
#include "codec/frame/tolv3200_stream.h"
#include "platform/user/message_box.h"
#include "progress/scripted_progress.h"
#include "tests/codec/frame/test_files.h"

namespace transform {
namespace {

using testing::Bytes;
using testing::ScratchDir;

// Chooses the generator in inputFile: speechLike for ordinary content, fullScaleSquare for input
// that sits at both 16-bit limits.
enum class Signal { speech, square };

// One row of the table. frames counts frames per channel, so a stereo case writes twice as many
// values, and bits (8 or 16) picks the sample width of the WAV written.
struct IdentityCase {
    std::string name;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint16_t bits;
    std::size_t frames;
    Signal signal;
    const char* resampledDigest;  // the 16-bit samples at 8000 Hz
    const char* encodedDigest;    // the TOLV3200 stream of the whole job
};

// A speech-like signal from integers only (a gliding triangle in syllables, seeded noise), so that
// it is the same on every machine. The second channel is a quieter, different voice.
std::vector<std::int16_t> speechLike(std::size_t frames, std::uint16_t channels) {
    // The C++ standard fixes mt19937's sequence, so with this seed the noise, and with it each
    // digest, is the same on every platform.
    std::mt19937 random(20261213);
    std::vector<std::int16_t> values;
    values.reserve(frames * channels);
    // There is one 32-bit phase accumulator per voice; the second starts a quarter turn (2^30 of
    // 2^32) ahead.
    std::uint32_t phase[2] = {0, 0x40000000};
    for (std::size_t n = 0; n < frames; ++n) {
        // The glide rises one step every 64 frames and wraps after 500 steps; e.g. frame 6400 is
        // step 100, which adds 10,000,000 to channel 0's phase increment.
        const auto glide = static_cast<std::uint32_t>((n / 64) % 500) * 100'000u;
        const auto within = static_cast<std::int32_t>(n % 2000);
        // Syllables are 2000 frames long. The envelope rises from 0 to 1000 at mid-syllable and
        // falls back, and every third syllable is silent apart from the noise.
        const std::int32_t envelope = (n / 2000) % 3 == 2 ? 0 : std::min(within, 2000 - within);
        for (std::uint16_t c = 0; c < channels; ++c) {
            // The increment wraps modulo 2^32, which gives the sawtooth its period with no branch;
            // the second channel glides twice as fast.
            phase[c % 2] += 30'000'000u + glide * (c + 1);
            const std::int32_t saw = static_cast<std::int32_t>(phase[c % 2] >> 16) - 32768;
            // Folds the sawtooth into a triangle in [-32768, 32768].
            const std::int32_t triangle = 2 * std::abs(saw) - 32768;
            // Noise is drawn once per value, so the draws interleave across channels, and a stereo
            // file's first channel is not the mono signal.
            const std::int32_t noise = static_cast<std::int32_t>(random() % 4001) - 2000;
            // This is evaluated left to right. At full envelope, channel 0 peaks at 32768 * 3 / 4
            // = 24576 and channel 1 at 12288, plus at most 2000 of noise; the clamp still bounds
            // the sum to int16.
            const std::int32_t value = triangle * envelope / 1000 * 3 / (4 * (c + 1)) + noise;
            values.push_back(static_cast<std::int16_t>(std::clamp(value, -32768, 32767)));
        }
    }
    return values;
}

std::vector<std::int16_t> fullScaleSquare(std::size_t frames, std::uint16_t channels) {
    std::vector<std::int16_t> values;
    for (std::size_t n = 0; n < frames; ++n)
        for (std::uint16_t c = 0; c < channels; ++c)
            values.push_back((n / 20) % 2 ? std::int16_t{32767} : std::int16_t{-32768});
    return values;
}

Bytes inputFile(const IdentityCase& c) {
    std::vector<std::int16_t> values = c.signal == Signal::speech
                                           ? speechLike(c.frames, c.channels)
                                           : fullScaleSquare(c.frames, c.channels);
    // 8-bit WAV samples are unsigned: the high byte is shifted down and offset by 128, so -32768
    // becomes 0 and 32767 becomes 255. makeWav then writes each value's low byte.
    if (c.bits == 8)
        for (std::int16_t& v : values)
            v = static_cast<std::int16_t>((v >> 8) + 128);
    return testing::makeWav({.channels = c.channels, .rate = c.rate, .bits = c.bits}, values);
}

// The 8000 Hz samples the conversion gives, as 16-bit little-endian signed values.
std::string resampledDigest(const std::string& input, CascadeKernel kernel) {
    AudioSource source;
    // EXPECT does not end the function, so the read loop below still runs after a failed open.
    EXPECT_EQ(OpenAudioSource(input, source), 0);
    ResampledInput resampled(std::move(source), kernel);
    Bytes bytes;
    std::vector<std::uint16_t> block(1000);
    // got starts at 1 only to enter the loop. Reading stops at the first call that returns no
    // samples, so a final partial block of fewer than 1000 is still consumed.
    for (std::size_t got = 1; got != 0;) {
        got = resampled.Read(block);
        for (std::size_t i = 0; i < got; ++i)
            testing::put16(bytes, static_cast<std::uint16_t>(block[i] - 0x8000));
    }
    return testing::digestOf(bytes);
}

class ResamplingIdentity : public ::testing::TestWithParam<IdentityCase> {};

// Writes the case's WAV, runs the whole encoding job on it and digests the output; for rates other
// than 8000 it also digests the resampler's output once per kernel.
TEST_P(ResamplingIdentity, ResampledAndEncodedBytesAreUnchanged) {
    const IdentityCase& c = GetParam();
    ScratchDir dir;
    const std::string input = dir.path("input.wav");
    testing::writeFile(input, inputFile(c));
    const progress::ScriptedProgress display;
    // Records message boxes while the test runs; the last check requires that none was shown.
    const platform::user::MessageBoxRecorder boxes;

    const std::string output = dir.path("input.rec");
    // ASSERT ends the case when the job does not return 1, so no digest of its output is compared
    // after a failed job.
    ASSERT_EQ(
        RunEncoderJob(input.c_str(), output.c_str(), {kTolv3200EncodingTitle, Tolv3200EncodeLoop}),
        1);
    // For the one- to six-frame rows and the empty row, the encoded digest is cbf29ce484222325,
    // the starting value in digestOf, that is, the digest of a file with no bytes.
    EXPECT_EQ(testing::digestOf(testing::readFile(output)), c.encodedDigest);
    // At 8000 Hz no resampler output is checked, so the resampled digest field of those rows is
    // never compared.
    if (c.rate != 8000) {
        // Every cascade kernel this processor has gives the same samples.
        for (const CascadeKernel kernel : AvailableCascadeKernels())
            EXPECT_EQ(resampledDigest(input, kernel), c.resampledDigest)
                << CascadeKernelName(kernel);
    }
    EXPECT_TRUE(boxes.texts().empty());
}

// Frames are odd or otherwise not a multiple of any block, so that every conversion ends inside
// one; the long case crosses many blocks.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ResamplingIdentity,
    ::testing::Values(
        IdentityCase{"Mono8000", 8000, 1, 16, 2001, Signal::speech, "", "3492a6142f511874"},
        IdentityCase{"Stereo8000", 8000, 2, 16, 2001, Signal::speech, "", "be2ec1bd0755eb71"},
        IdentityCase{"Mono11025", 11025, 1, 16, 2757, Signal::speech, "fc1a5043e8d94128",
                     "651975456957d954"},
        IdentityCase{"Stereo11025", 11025, 2, 16, 2757, Signal::speech, "34e0d9548ad709a1",
                     "3882fcaffe6c334f"},
        IdentityCase{"Mono16000", 16000, 1, 16, 4001, Signal::speech, "39282fd28bf1f09a",
                     "339eaf6b59814f38"},
        IdentityCase{"Stereo16000", 16000, 2, 16, 4001, Signal::speech, "d012984c726799b2",
                     "943a63fed926947b"},
        IdentityCase{"Mono22050", 22050, 1, 16, 5513, Signal::speech, "4201753edcd7219c",
                     "b234ee99012284a6"},
        IdentityCase{"Stereo22050", 22050, 2, 16, 5513, Signal::speech, "3e7024673e804418",
                     "2857582e099507e0"},
        IdentityCase{"Mono32000", 32000, 1, 16, 8001, Signal::speech, "211eb6aef634cd72",
                     "ed50fb200bcb20ab"},
        IdentityCase{"Stereo32000", 32000, 2, 16, 8001, Signal::speech, "812e0a2d1578af5b",
                     "edc8959d6f3b1fc1"},
        IdentityCase{"Mono44100", 44100, 1, 16, 11025, Signal::speech, "00dad18f2ca909e1",
                     "3074d5b8970f946b"},
        IdentityCase{"Stereo44100", 44100, 2, 16, 11025, Signal::speech, "0bd6840a768c8d71",
                     "d3fd0cbf4323304f"},
        IdentityCase{"Mono48000", 48000, 1, 16, 12001, Signal::speech, "e31e121f3c8b6086",
                     "e634742254fa63d8"},
        IdentityCase{"Stereo48000", 48000, 2, 16, 12001, Signal::speech, "dca3b4a1a4e2544f",
                     "014b701b6817e23b"},
        IdentityCase{"Mono96000", 96000, 1, 16, 24001, Signal::speech, "fb5dc076f4598067",
                     "ce2c6c5315ad8b90"},
        IdentityCase{"Stereo96000", 96000, 2, 16, 24001, Signal::speech, "171dc7899e92da0b",
                     "576022f77e50f4a3"},
        IdentityCase{"Mono8Bit22050", 22050, 1, 8, 5513, Signal::speech, "66eca3e698516bf5",
                     "58bbe7ec48701d63"},
        IdentityCase{"Stereo8Bit44100", 44100, 2, 8, 11025, Signal::speech, "919a40648f077114",
                     "66a8c662923306ae"},
        IdentityCase{"SquareAtFullScale22050", 22050, 1, 16, 4411, Signal::square,
                     "a4dfd2b1a3589e7d", "4939ee091ccaeb2e"},
        IdentityCase{"LongStereo44100", 44100, 2, 16, 132301, Signal::speech, "f723302509bedf30",
                     "51abc06b6ed85e23"},
        IdentityCase{"OneFrame44100", 44100, 2, 16, 1, Signal::speech, "0a99c907b6f64763",
                     "cbf29ce484222325"},
        IdentityCase{"TwoFrames44100", 44100, 1, 16, 2, Signal::speech, "0a99c907b6f64763",
                     "cbf29ce484222325"},
        IdentityCase{"ThreeFrames44100", 44100, 2, 16, 3, Signal::speech, "0a99c907b6f64763",
                     "cbf29ce484222325"},
        IdentityCase{"SixFrames48000", 48000, 1, 16, 6, Signal::speech, "0a99c907b6f64763",
                     "cbf29ce484222325"},
        IdentityCase{"NoFrames22050", 22050, 1, 16, 0, Signal::speech, "cbf29ce484222325",
                     "cbf29ce484222325"}),
    testing::CaseName());

}  // namespace
}  // namespace transform
