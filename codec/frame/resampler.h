// The rate converter of the encoders' input: the input is held over L intermediate steps per
// output period (L x 8000 Hz), filtered by a 20th-order Chebyshev type I low-pass made of 10
// second-order sections, and every L-th filtered value is an output sample.
//
// Its double arithmetic is evaluated exactly as written, left to right, without fused
// multiply-add (the files are compiled with -ffp-contract=off), so the samples do not depend on
// compiler flags or on the cascade kernel that runs them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/frame/biquad_cascade.h"

namespace transform {

// The coefficients of the low-pass for the corner w = tan(pi x fc / F).
std::array<BiquadSection, kResamplerSections> DesignChebyshevLowPass(double w);

class Resampler {
public:
    // kernel: how the cascade runs; each gives the same samples.
    Resampler(double sourceRate, double targetRate, double cutoff,
              CascadeKernel kernel = AvailableCascadeKernels().back());

    // Takes the next input samples (biased) and appends the output samples they complete.
    void Push(std::span<const std::uint16_t> input, std::vector<std::uint16_t>& output);

    // After the last input: appends the output samples still in the cascade. Nothing may be
    // pushed afterwards.
    void Finish(std::vector<std::uint16_t>& output);

    std::uint16_t oversampling() const { return oversampling_; }
    double step() const { return step_; }
    const std::array<BiquadSection, kResamplerSections>& sections() const { return sections_; }

private:
    // Appends the outputs among the last run slots' filtered values.
    void takeOutputs(std::size_t run, std::vector<std::uint16_t>& output);

    std::uint16_t oversampling_;
    double step_;
    double time_ = 0;  // of the next step, in input samples
    std::uint64_t inputsTaken_ = 0;
    std::uint16_t countdown_ = 0;
    std::array<BiquadSection, kResamplerSections> sections_;
    CascadeKernel kernel_;
    CascadeCoefficients coefficients_;
    CascadeState state_;
    std::vector<double> held_;      // the pushed inputs as the values the steps hold
    std::vector<double> filtered_;  // the cascade's output of a run of slots
    std::uint64_t stepsTaken_ = 0;  // intermediate steps of real input
    std::uint64_t slotsRun_ = 0;    // slots through the cascade, the flushing ones included
};

}  // namespace transform
