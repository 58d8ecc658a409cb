// The resampler's ten second-order sections run as a pipeline: in each slot section k filters the
// value that entered kCascadeSkew x k slots earlier, so the sections work on different values
// at once instead of one long chain, and their states stay in registers over a block.
//
// Each section computes exactly what the plain cascade computes, in the same order, on doubles:
//   w = (v - a1 x s1) - a2 x s2;   v' = (b0 x w + b1 x s1) + b2 x s2;   s2 = s1; s1 = w
// so every kernel gives the plain cascade's values bit for bit (the file is compiled without
// floating-point contraction).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace transform {

inline constexpr int kResamplerSections = 10;

struct BiquadSection {
    double b0, b1, b2, a1, a2;  // a0 is 1
};

// Slots between a value entering the first section and its filtered value leaving the last.
inline constexpr std::size_t kCascadeSkew = 2;
inline constexpr std::size_t kCascadeLatency = kCascadeSkew * (kResamplerSections - 1);

// The sections' coefficients and states laid out by lane (one lane per section, padded to a whole
// number of vectors of four).
inline constexpr std::size_t kCascadeLanes = 12;
using CascadeLanes = std::array<double, kCascadeLanes>;

struct CascadeCoefficients {
    alignas(32) CascadeLanes b0{}, b1{}, b2{}, a1{}, a2{};
};

// What is in flight between two blocks: each section's two state values and the last
// kCascadeSkew slots' section outputs. All zero at the start, which is the plain cascade's
// start: a section fed zeros from a zero state stays at zero until its first value arrives.
struct CascadeState {
    alignas(32) CascadeLanes s1{}, s2{};
    alignas(32) std::array<CascadeLanes, kCascadeSkew> outputs{};  // [0] the older slot
};

enum class CascadeKernel {
    portable,  // plain C++, for any processor
    sse2,      // x86-64 baseline: two sections per vector
    avx2,      // four sections per vector
};

const char* CascadeKernelName(CascadeKernel kernel);

// The kernels this processor can run, the portable one first; the fastest is last.
std::vector<CascadeKernel> AvailableCascadeKernels();

CascadeCoefficients LayOutCoefficients(std::span<const BiquadSection, kResamplerSections> sections);

// Runs one slot per input value: the value enters the first section, and filtered[i] receives
// the last section's output in slot i, the filtered value of the input that entered
// kCascadeLatency slots earlier. filtered has the size of input.
void RunCascade(CascadeKernel kernel, const CascadeCoefficients& coefficients, CascadeState& state,
                std::span<const double> input, std::span<double> filtered);

}  // namespace transform
