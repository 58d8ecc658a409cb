#include "codec/frame/resampler.h"

#include <algorithm>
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
constexpr std::size_t kSlotBlock = 2048;

std::uint16_t oversamplingFor(double targetRate) {
    int factor = kSmallestOversampling;
    while (factor * targetRate < kLowestIntermediateRate)
        ++factor;
    return static_cast<std::uint16_t>(factor);
}

// The biased output sample of a filtered value: limited to the 16-bit range, then truncated.
std::uint16_t outputSample(double filtered) {
    const double y = filtered + kBias;
    if (y > 65535)
        return 65535;
    if (y < 0)
        return 0;
    return static_cast<std::uint16_t>(y);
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

Resampler::Resampler(double sourceRate, double targetRate, double cutoff, CascadeKernel kernel)
    : oversampling_(oversamplingFor(targetRate)),
      step_(sourceRate / (oversampling_ * targetRate)),
      kernel_(kernel),
      filtered_(kSlotBlock) {
    const double corner =
        (cutoff > kLowestCutoff && cutoff < kHighestCutoff) ? cutoff : targetRate / 2;
    sections_ = DesignChebyshevLowPass(std::tan(kPi * corner / (oversampling_ * targetRate)));
    coefficients_ = LayOutCoefficients(sections_);
}

void Resampler::Push(std::span<const std::uint16_t> input, std::vector<std::uint16_t>& output) {
    held_.resize(input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        held_[i] = input[i] - kBias;
    // Input k is taken when the time reaches k and held for every step before the time reaches
    // k + 1 (it is passed over when one step crosses both), so a step holds input floor(time);
    // the next input is needed when the time reaches the count of inputs taken.
    HeldInputSteps steps{held_.data(), inputsTaken_, time_, step_,
                         static_cast<double>(inputsTaken_ + input.size())};
    while (steps.more()) {
        const std::size_t run = RunCascade(kernel_, coefficients_, state_, steps, filtered_);
        stepsTaken_ += run;
        takeOutputs(run, output);
    }
    time_ = steps.time;
    inputsTaken_ += input.size();
}

void Resampler::Finish(std::vector<std::uint16_t>& output) {
    // Zeros push the last steps' values out of the cascade; what they give is not an output.
    static constexpr std::array<double, kCascadeLatency> kZeros{};
    SlotValues zeros{kZeros};
    const std::size_t run = RunCascade(kernel_, coefficients_, state_, zeros, filtered_);
    takeOutputs(run, output);
}

void Resampler::takeOutputs(std::size_t run, std::vector<std::uint16_t>& output) {
    // Slot n gives the filtered value of step n - latency: none before the cascade has filled,
    // none for the zeros of Finish.
    const std::uint64_t first = slotsRun_;
    const std::uint64_t end = std::min(slotsRun_ + run, stepsTaken_ + kCascadeLatency);
    std::uint64_t slot = std::max<std::uint64_t>(first, kCascadeLatency);
    // Every L-th step gives an output, the first one at the very first step.
    while (slot < end) {
        const std::uint64_t skipped = std::min<std::uint64_t>(countdown_, end - slot);
        slot += skipped;
        countdown_ = static_cast<std::uint16_t>(countdown_ - skipped);
        if (slot == end)
            break;
        output.push_back(outputSample(filtered_[slot - first]));
        countdown_ = static_cast<std::uint16_t>(oversampling_ - 1);
        ++slot;
    }
    slotsRun_ += run;
}

}  // namespace transform
