// The encoder against this project's decoder on real speech: the decoder's output equals the
// encoder's own local synthesis sample for sample, and it resembles the input.
#include "tests/codec/lowrate/speech_fixture.h"
#include "tests/codec/lowrate/speech_quality.h"
#include "tests/codec/lowrate/stream_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lowrate {
namespace {

struct Format {
    const char* name;
    Mode mode;
    std::size_t subframeLength;
    // Measured on the fixture: 8.2 dB at 4800 bit/s and 9.6 dB at 7200 bit/s; the bounds leave
    // 2 dB of margin and stay well above what a broken search or filter gives (near 0 dB).
    double minimumSegmentalSnr;
};
constexpr Format kFormats[] = {{"TOLV480", Mode::tolv480, 60, 6.2},
                               {"TOLV720", Mode::tolv720, 40, 7.6}};

TEST(EncoderRoundTrip, DecoderReproducesTheLocalSynthesis) {
    const auto speech = test::speechFixture();
    for (const auto& format : kFormats) {
        const auto encoded = test::encodeSamples(speech, format.mode);
        ASSERT_TRUE(encoded.completed) << format.name;
        const auto decoded = test::decodeBytes(encoded.stream);
        ASSERT_TRUE(decoded.completed) << format.name;
        ASSERT_EQ(decoded.samples.size(), encoded.localOutput.size()) << format.name;
        ASSERT_GT(std::count_if(decoded.samples.begin(), decoded.samples.end(),
                                [](std::int16_t s) { return std::abs(int{s}) > 1000; }),
                  1000)
            << format.name << ": the decoded speech is near silent";
        for (std::size_t i = 0; i < decoded.samples.size(); ++i) {
            ASSERT_EQ(decoded.samples[i], encoded.localOutput[i])
                << format.name << ", sample " << i;
        }
    }
}

TEST(EncoderRoundTrip, DecodedSpeechResemblesTheInput) {
    const auto speech = test::speechFixture();
    for (const auto& format : kFormats) {
        const auto encoded = test::encodeSamples(speech, format.mode);
        const auto decoded = test::decodeBytes(encoded.stream);
        const std::vector<double> output(decoded.samples.begin(), decoded.samples.end());
        const double snr = test::segmentalSnr(test::coderReference(speech, format.subframeLength),
                                              output, 4 * format.subframeLength);
        RecordProperty(std::string(format.name) + "_segmental_snr_db", std::to_string(snr));
        EXPECT_GT(snr, format.minimumSegmentalSnr) << format.name;
    }
}

}  // namespace
}  // namespace lowrate
