#include "codec/frame/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace transform {
namespace {

// Runs the resampler over biased input samples in blocks of the given size.
std::vector<std::uint16_t> resample(const std::vector<std::uint16_t>& input, double rate,
                                    std::size_t block = 4096,
                                    CascadeKernel kernel = CascadeKernel::portable) {
    Resampler resampler(rate, 8000, 4000, kernel);
    std::vector<std::uint16_t> output;
    for (std::size_t at = 0; at < input.size(); at += block)
        resampler.Push(std::span(input).subspan(at, std::min(block, input.size() - at)), output);
    resampler.Finish(output);
    return output;
}

// The plain cascade: every intermediate step passes through the ten sections in order, one after
// the other, as the filter is defined.
std::vector<std::uint16_t> resampleStepByStep(const std::vector<std::uint16_t>& input,
                                              double rate) {
    const Resampler design(rate, 8000, 4000);
    std::array<double, kResamplerSections> s1{};
    std::array<double, kResamplerSections> s2{};
    std::vector<std::uint16_t> output;
    double time = 0;
    double nextInput = 0;
    int countdown = 0;
    for (const std::uint16_t sample : input) {
        const double x = sample - 32767.5;
        nextInput = nextInput + 1;
        while (!(time >= nextInput)) {
            time = time + design.step();
            double v = x;
            for (std::size_t k = 0; k < kResamplerSections; ++k) {
                const BiquadSection& c = design.sections()[k];
                const double w = v - c.a1 * s1[k] - c.a2 * s2[k];
                v = c.b0 * w + c.b1 * s1[k] + c.b2 * s2[k];
                s2[k] = s1[k];
                s1[k] = w;
            }
            if (countdown == 0) {
                countdown = design.oversampling() - 1;
                const double y = v + 32767.5;
                output.push_back(y > 65535 ? 65535 : y < 0 ? 0 : static_cast<std::uint16_t>(y));
            } else {
                --countdown;
            }
        }
    }
    return output;
}

std::vector<std::uint16_t> biasedTone(double frequency, double amplitude, std::size_t n,
                                      double rate) {
    std::vector<std::uint16_t> samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = static_cast<std::uint16_t>(
            32768 + std::lround(amplitude * std::sin(2 * M_PI * frequency * double(i) / rate)));
    return samples;
}

double rmsAmplitude(const std::vector<std::uint16_t>& samples, std::size_t skip) {
    double sum = 0;
    for (std::size_t i = skip; i < samples.size(); ++i)
        sum += (samples[i] - 32767.5) * (samples[i] - 32767.5);
    return std::sqrt(sum / double(samples.size() - skip)) * std::sqrt(2.0);
}

std::vector<std::uint16_t> biasedNoise(std::size_t n) {
    std::mt19937 random(7);
    std::vector<std::uint16_t> samples(n);
    for (std::uint16_t& sample : samples)
        sample = static_cast<std::uint16_t>(random());
    return samples;
}

struct KernelCase {
    std::string name;
    CascadeKernel kernel;
};

std::vector<KernelCase> kernelCases() {
    std::vector<KernelCase> cases;
    for (const CascadeKernel kernel : AvailableCascadeKernels())
        cases.push_back({CascadeKernelName(kernel), kernel});
    return cases;
}

class ResamplerKernels : public ::testing::TestWithParam<KernelCase> {};

// Full-scale noise at rates that hold each input for many steps, for about two, and for less
// than one; block sizes that end inside the cascade's pipeline and between outputs.
TEST_P(ResamplerKernels, GiveThePlainCascadesSamplesBitForBit) {
    const auto input = biasedNoise(5003);
    for (const double rate : {1000.0, 11025.0, 44100.0, 96000.0, 192000.0}) {
        const auto expected = resampleStepByStep(input, rate);
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{4096}})
            EXPECT_EQ(resample(input, rate, block, GetParam().kernel), expected)
                << rate << " Hz in blocks of " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(ThisProcessor, ResamplerKernels, ::testing::ValuesIn(kernelCases()),
                         [](const auto& kernelCase) { return kernelCase.param.name; });

TEST(Resampler, OversamplesEightKilohertzThirteenTimes) {
    const Resampler resampler(44100, 8000, 4000);
    EXPECT_EQ(resampler.oversampling(), 13);
    EXPECT_DOUBLE_EQ(resampler.step(), 44100.0 / 104000.0);
}

TEST(Resampler, LowPassIsStableWithTheRippleGainAtDc) {
    const Resampler resampler(44100, 8000, 4000);
    double dcGain = 1;
    for (const BiquadSection& section : resampler.sections()) {
        EXPECT_GT(section.a2, 0);
        EXPECT_LT(section.a2, 1);  // poles inside the unit circle
        EXPECT_DOUBLE_EQ(section.b1, 2 * section.b0);
        EXPECT_DOUBLE_EQ(section.b2, section.b0);
        dcGain *= (section.b0 + section.b1 + section.b2) / (1 + section.a1 + section.a2);
    }
    // Each section passes DC at 0.9999^0.025, ten of them at 0.9999^0.25.
    EXPECT_NEAR(dcGain, std::pow(0.9999, 0.25), 1e-12);
}

TEST(Resampler, FirstOutputComesFromTheFirstInputAlone) {
    std::vector<std::uint16_t> a(441, 0x9000);
    std::vector<std::uint16_t> b(441, 0x1000);
    b[0] = a[0];
    const auto outA = resample(a, 44100);
    const auto outB = resample(b, 44100);
    ASSERT_FALSE(outA.empty());
    EXPECT_EQ(outA[0], outB[0]);
    EXPECT_NE(outA[40], outB[40]);
}

TEST(Resampler, OutputCountFollowsTheRateRatio) {
    for (const double rate : {11025.0, 22050.0, 44100.0, 48000.0, 6999.0, 9001.0, 65535.0}) {
        const std::size_t n = 10007;
        const auto out = resample(std::vector<std::uint16_t>(n, 0x8000), rate);
        const auto capacity = static_cast<std::size_t>(n * 8000 / rate + 1);
        EXPECT_LE(out.size(), capacity + 1) << rate;
        EXPECT_GE(out.size() + 2, capacity) << rate;
    }
}

TEST(Resampler, PassesSpeechBandAndStopsWhatWouldAlias) {
    const double rate = 44100;
    const auto pass = resample(biasedTone(1000, 10000, 44100, rate), rate);
    const auto stop = resample(biasedTone(6000, 10000, 44100, rate), rate);
    EXPECT_NEAR(rmsAmplitude(pass, 400), 10000, 300);
    // Without the low-pass the 6 kHz tone would fold back to 2 kHz at full amplitude; what is
    // left is the noise of holding each input over two or three intermediate steps.
    EXPECT_LT(rmsAmplitude(stop, 400), 10000 / 20.0);
}

TEST(Resampler, LimitsOutputToTheSampleRange) {
    std::vector<std::uint16_t> square(4410);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 20) % 2 ? 0xFFFF : 0x0000;
    const auto out = resample(square, 44100);
    // The filter overshoots on the edges of a full-scale square wave: both limits are met.
    EXPECT_NE(std::ranges::find(out, 0xFFFF), out.end());
    EXPECT_NE(std::ranges::find(out, 0x0000), out.end());
}

}  // namespace
}  // namespace transform
