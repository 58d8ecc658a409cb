// The rate converter of the encoders' input: the input is held over L intermediate steps per
// output period (L x 8000 Hz), filtered by a 20th-order Chebyshev type I low-pass made of 10
// second-order sections, and every L-th filtered value is an output sample.
//
// Its double arithmetic is evaluated exactly as written, left to right, without fused
// multiply-add (the file is compiled with -ffp-contract=off), so the samples do not depend on
// compiler flags.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace transform {

struct BiquadSection {
    double b0, b1, b2, a1, a2;  // a0 is 1
    double s1 = 0, s2 = 0;
};

inline constexpr int kResamplerSections = 10;

// The coefficients of the low-pass for the corner w = tan(pi x fc / F), unit state.
std::array<BiquadSection, kResamplerSections> DesignChebyshevLowPass(double w);

class Resampler {
public:
    Resampler(double sourceRate, double targetRate, double cutoff);

    // One step with the current input sample (biased): either a request for the next input
    // sample (nothing) or an output sample.
    std::optional<std::uint16_t> Step(std::uint16_t input);

    std::uint16_t oversampling() const { return oversampling_; }
    double step() const { return step_; }
    const std::array<BiquadSection, kResamplerSections>& sections() const { return sections_; }

private:
    double filter(double x);

    std::uint16_t oversampling_;
    double step_;
    double time_ = 0;
    double nextInput_ = 0;
    std::uint16_t countdown_ = 0;
    std::array<BiquadSection, kResamplerSections> sections_;
};

}  // namespace transform
