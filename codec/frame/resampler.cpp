#include "codec/frame/resampler.h"

#include <cmath>

namespace transform {
namespace {

constexpr double kPi = 3.141592653589;
constexpr double kRipple = 0.01;
constexpr double kPoleAngleStep = 0.07853981633972501;  // pi / 40
constexpr double kBias = 32767.5;
constexpr double kLowestCutoff = 1000;
constexpr double kHighestCutoff = 20000;
constexpr int kSmallestOversampling = 6;
constexpr double kLowestIntermediateRate = 100000;

std::uint16_t oversamplingFor(double targetRate) {
    int factor = kSmallestOversampling;
    while (factor * targetRate < kLowestIntermediateRate)
        ++factor;
    return static_cast<std::uint16_t>(factor);
}

}  // namespace

std::array<BiquadSection, kResamplerSections> DesignChebyshevLowPass(double w) {
    const double e = 1 - 0.01 * kRipple;
    const double epsilon = std::sqrt(1 / (e * e) - 1);
    const double h = std::pow((1 + std::sqrt(1 + epsilon * epsilon)) / epsilon, 0.05);
    const double a = w * (h - 1 / h) / 2;
    const double b = w * (h + 1 / h) / 2;
    const double g = std::pow(e, 0.025);

    std::array<BiquadSection, kResamplerSections> sections{};
    for (int k = 1; k <= kResamplerSections; ++k) {
        const double theta = (2 * k - 1) * kPoleAngleStep;
        const double x = -a * std::cos(theta);
        const double y = b * std::sin(theta);
        const double d = (1 - x) * (1 - x) + y * y;
        const double zReal = (1 - x * x - y * y) / d;
        const double zImag = 2 * y / d;
        BiquadSection& section = sections[static_cast<std::size_t>(k - 1)];
        section.a1 = -2 * zReal;
        section.a2 = zReal * zReal + zImag * zImag;
        const double gain = (1 + section.a1 + section.a2) * g / 4;
        section.b0 = gain;
        section.b1 = 2 * gain;
        section.b2 = gain;
    }
    return sections;
}

Resampler::Resampler(double sourceRate, double targetRate, double cutoff)
    : oversampling_(oversamplingFor(targetRate)), step_(sourceRate / (oversampling_ * targetRate)) {
    const double corner =
        (cutoff > kLowestCutoff && cutoff < kHighestCutoff) ? cutoff : targetRate / 2;
    sections_ = DesignChebyshevLowPass(std::tan(kPi * corner / (oversampling_ * targetRate)));
}

double Resampler::filter(double x) {
    double v = x;
    for (BiquadSection& section : sections_) {
        const double w = v - section.a1 * section.s1 - section.a2 * section.s2;
        v = section.b0 * w + section.b1 * section.s1 + section.b2 * section.s2;
        section.s2 = section.s1;
        section.s1 = w;
    }
    return v;
}

std::optional<std::uint16_t> Resampler::Step(std::uint16_t input) {
    const double x = input - kBias;
    for (;;) {
        if (time_ >= nextInput_) {
            nextInput_ = nextInput_ + 1;
            return std::nullopt;
        }
        time_ = time_ + step_;
        const double filtered = filter(x);
        if (countdown_ == 0) {
            countdown_ = static_cast<std::uint16_t>(oversampling_ - 1);
            const double y = filtered + kBias;
            if (y > 65535)
                return std::uint16_t{65535};
            if (y < 0)
                return std::uint16_t{0};
            return static_cast<std::uint16_t>(y);
        }
        --countdown_;
    }
}

}  // namespace transform
