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
#include <cstdint>
#include <span>
#include <vector>

namespace transform {

inline constexpr int kResamplerSections = 10;

struct BiquadSection {
    double b0, b1, b2, a1, a2;  // a0 is 1
};

// Slots between a section's output and the next section taking it: long enough for a value to
// leave one section and reach the next across vector lanes while the sections' own chains go on.
inline constexpr std::size_t kCascadeSkew = 4;
// Slots between a value entering the first section and its filtered value leaving the last.
inline constexpr std::size_t kCascadeLatency = kCascadeSkew * (kResamplerSections - 1);

// The sections' coefficients and states laid out by lane (one lane per section, padded to a whole
// number of vectors of eight); the coefficients of the lanes past the last section are zero.
inline constexpr std::size_t kCascadeLanes = 16;
using CascadeLanes = std::array<double, kCascadeLanes>;

struct CascadeCoefficients {
    alignas(64) CascadeLanes b0{}, b1{}, b2{}, a1{}, a2{};
};

// What is in flight between two blocks: each section's two state values and the last
// kCascadeSkew slots' section outputs. All zero at the start, which is the plain cascade's
// start: a section fed zeros from a zero state stays at zero until its first value arrives.
struct CascadeState {
    alignas(64) CascadeLanes s1{}, s2{};
    alignas(64) std::array<CascadeLanes, kCascadeSkew> outputs{};  // [0] the oldest slot
};

enum class CascadeKernel {
    portable,  // plain C++, for any processor
    sse2,      // x86-64 baseline: two sections per vector
    avx2,      // four sections per vector
    avx512,    // eight sections per vector, the outputs in flight in registers
};

const char* CascadeKernelName(CascadeKernel kernel);

// The kernels this processor can run, the portable one first; the fastest is last.
std::vector<CascadeKernel> AvailableCascadeKernels();

CascadeCoefficients LayOutCoefficients(std::span<const BiquadSection, kResamplerSections> sections);

// Where the slots take their values from: the intermediate steps of the resampler, each holding
// the input sample its time falls on, while the time has not reached the end of the inputs given.
// The time advances by one addition a step, as the plain resampler does; running it inside the
// cascade's loop lets that chain of additions overlap the sections' work.
struct HeldInputSteps {
    const double* held;  // held[i] is input first + i
    std::uint64_t first;
    double time;  // of the next step, in input samples
    double step;
    double end;  // the count of inputs given

    bool more() const { return time < end; }
    double next() {
        // The time is never negative and stays far below 2^63: the signed conversion is exact.
        const double value =
            held[static_cast<std::uint64_t>(static_cast<std::int64_t>(time)) - first];
        time = time + step;
        return value;
    }
};

// Values given one by one, each a slot.
struct SlotValues {
    std::span<const double> values;
    std::size_t taken = 0;

    bool more() const { return taken < values.size(); }
    double next() { return values[taken++]; }
};

// Runs one slot per value while the source has more and filtered has room: the value enters the
// first section, and filtered[i] receives the last section's output in slot i, the filtered value
// of the input that entered kCascadeLatency slots earlier. Returns the slots run.
std::size_t RunCascade(CascadeKernel kernel, const CascadeCoefficients& coefficients,
                       CascadeState& state, HeldInputSteps& source, std::span<double> filtered);
std::size_t RunCascade(CascadeKernel kernel, const CascadeCoefficients& coefficients,
                       CascadeState& state, SlotValues& source, std::span<double> filtered);

}  // namespace transform
