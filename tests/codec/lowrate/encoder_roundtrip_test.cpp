// The encoder against this project's decoder on real speech: the decoder's output equals the
// encoder's own local synthesis sample for sample, and it resembles the input.
#include "tests/codec/lowrate/speech_fixture.h"
#include "tests/codec/lowrate/stream_io.h"

#include "codec/lowrate/prefilter.h"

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

// Segmental SNR in dB of `decoded` against `reference`, over segments of `segment` samples whose
// reference energy stands above silence; each segment's figure is limited to -10..35 dB.
double segmentalSnr(const std::vector<double>& reference, const std::vector<double>& decoded,
                    std::size_t segment) {
    double total = 0;
    int counted = 0;
    const std::size_t n = std::min(reference.size(), decoded.size());
    for (std::size_t start = 0; start + segment <= n; start += segment) {
        double signal = 0;
        double noise = 0;
        for (std::size_t i = start; i < start + segment; ++i) {
            signal += reference[i] * reference[i];
            noise += (reference[i] - decoded[i]) * (reference[i] - decoded[i]);
        }
        if (signal < static_cast<double>(segment) * 100.0 * 100.0) {
            continue;
        }
        const double snr = 10.0 * std::log10(signal / std::max(noise, 1.0));
        total += std::clamp(snr, -10.0, 35.0);
        ++counted;
    }
    return counted == 0 ? 0.0 : total / counted;
}

// The input as the coder sees it: DC removed, scaled back by the decoder's doubling, and delayed
// by the coder's one sub-frame.
std::vector<double> coderReference(const std::vector<std::int16_t>& input, std::size_t delay) {
    std::vector<std::uint16_t> biased(input.size());
    std::transform(input.begin(), input.end(), biased.begin(),
                   [](std::int16_t s) { return static_cast<std::uint16_t>(s + 32768); });
    std::vector<Word16> filtered(input.size());
    PrefilterState state;
    prefilter(state, biased, filtered);
    std::vector<double> reference(delay, 0.0);
    for (const Word16 s : filtered) {
        reference.push_back(2.0 * s);
    }
    return reference;
}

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
        const double snr = segmentalSnr(coderReference(speech, format.subframeLength), output,
                                        4 * format.subframeLength);
        RecordProperty(std::string(format.name) + "_segmental_snr_db", std::to_string(snr));
        EXPECT_GT(snr, format.minimumSegmentalSnr) << format.name;
    }
}

}  // namespace
}  // namespace lowrate
