#include "codec/frame/biquad_cascade.h"

#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace transform {
namespace {

// The last section's lane.
constexpr std::size_t kLastLane = kResamplerSections - 1;

template <typename Source>
std::size_t runPortable(const CascadeCoefficients& c, CascadeState& state, Source& source,
                        std::span<double> filtered) {
    CascadeLanes s1 = state.s1;
    CascadeLanes s2 = state.s2;
    CascadeLanes older = state.outputs[0];
    CascadeLanes newer = state.outputs[1];
    std::size_t i = 0;
    for (; i < filtered.size() && source.more(); ++i) {
        const double value = source.next();
        CascadeLanes out{};
        for (std::size_t k = 0; k < kResamplerSections; ++k) {
            const double in = k == 0 ? value : older[k - 1];
            const double w = in - c.a1[k] * s1[k] - c.a2[k] * s2[k];
            out[k] = c.b0[k] * w + c.b1[k] * s1[k] + c.b2[k] * s2[k];
            s2[k] = s1[k];
            s1[k] = w;
        }
        filtered[i] = out[kLastLane];
        older = newer;
        newer = out;
    }
    state.s1 = s1;
    state.s2 = s2;
    state.outputs = {older, newer};
    return i;
}

#if defined(__x86_64__)

// The vector kernels keep the section states in registers and the last kCascadeSkew slots'
// outputs in the state's memory, used as a ring: slot i reads the outputs of slot i - 2 from
// outputs[i % 2] and writes its own there. Registers would not hold them all without spilling.
// After an odd number of slots the ring is turned back so that outputs[0] is the older slot.
void turnRing(CascadeState& state, std::size_t slots) {
    if (slots % 2 != 0)
        std::swap(state.outputs[0], state.outputs[1]);
}

// Five vectors of two lanes hold the ten sections.
constexpr std::size_t kSse2Vectors = kResamplerSections / 2;

template <typename Source>
std::size_t runSse2(const CascadeCoefficients& c, CascadeState& state, Source& source,
                    std::span<double> filtered) {
    __m128d s1[kSse2Vectors], s2[kSse2Vectors];
    for (std::size_t j = 0; j < kSse2Vectors; ++j) {
        s1[j] = _mm_load_pd(&state.s1[2 * j]);
        s2[j] = _mm_load_pd(&state.s2[2 * j]);
    }
    std::size_t i = 0;
    for (; i < filtered.size() && source.more(); ++i) {
        double* outputs = state.outputs[i % 2].data();
        // Each lane takes the output of the lane below it from kCascadeSkew slots ago.
        __m128d in[kSse2Vectors];
        in[0] = _mm_unpacklo_pd(_mm_set_sd(source.next()), _mm_load_pd(outputs));
        for (std::size_t j = 1; j < kSse2Vectors; ++j)
            in[j] =
                _mm_shuffle_pd(_mm_load_pd(&outputs[2 * (j - 1)]), _mm_load_pd(&outputs[2 * j]), 1);
        for (std::size_t j = 0; j < kSse2Vectors; ++j) {
            const __m128d w =
                _mm_sub_pd(_mm_sub_pd(in[j], _mm_mul_pd(_mm_load_pd(&c.a1[2 * j]), s1[j])),
                           _mm_mul_pd(_mm_load_pd(&c.a2[2 * j]), s2[j]));
            const __m128d v = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_load_pd(&c.b0[2 * j]), w),
                                                    _mm_mul_pd(_mm_load_pd(&c.b1[2 * j]), s1[j])),
                                         _mm_mul_pd(_mm_load_pd(&c.b2[2 * j]), s2[j]));
            _mm_store_pd(&outputs[2 * j], v);
            s2[j] = s1[j];
            s1[j] = w;
        }
        filtered[i] = outputs[kLastLane];
    }
    for (std::size_t j = 0; j < kSse2Vectors; ++j) {
        _mm_store_pd(&state.s1[2 * j], s1[j]);
        _mm_store_pd(&state.s2[2 * j], s2[j]);
    }
    turnRing(state, i);
    return i;
}

// Three vectors of four lanes hold the ten sections and two idle lanes.
constexpr std::size_t kAvx2Vectors = kCascadeLanes / 4;
// Moves every lane up by one: lane 3 goes to lane 0, where the lane below is blended in.
constexpr int kRotateUp = 0x93;

template <typename Source>
__attribute__((target("avx2"))) std::size_t runAvx2(const CascadeCoefficients& c,
                                                    CascadeState& state, Source& source,
                                                    std::span<double> filtered) {
    __m256d s1[kAvx2Vectors], s2[kAvx2Vectors];
    for (std::size_t j = 0; j < kAvx2Vectors; ++j) {
        s1[j] = _mm256_load_pd(&state.s1[4 * j]);
        s2[j] = _mm256_load_pd(&state.s2[4 * j]);
    }
    std::size_t i = 0;
    for (; i < filtered.size() && source.more(); ++i) {
        const __m256d value = _mm256_set1_pd(source.next());
        double* outputs = state.outputs[i % 2].data();
        __m256d rotated[kAvx2Vectors];
        for (std::size_t j = 0; j < kAvx2Vectors; ++j)
            rotated[j] = _mm256_permute4x64_pd(_mm256_load_pd(&outputs[4 * j]), kRotateUp);
        for (std::size_t j = 0; j < kAvx2Vectors; ++j) {
            const __m256d below = j == 0 ? value : rotated[j - 1];
            const __m256d in = _mm256_blend_pd(rotated[j], below, 1);
            const __m256d w =
                _mm256_sub_pd(_mm256_sub_pd(in, _mm256_mul_pd(_mm256_load_pd(&c.a1[4 * j]), s1[j])),
                              _mm256_mul_pd(_mm256_load_pd(&c.a2[4 * j]), s2[j]));
            const __m256d v =
                _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_load_pd(&c.b0[4 * j]), w),
                                            _mm256_mul_pd(_mm256_load_pd(&c.b1[4 * j]), s1[j])),
                              _mm256_mul_pd(_mm256_load_pd(&c.b2[4 * j]), s2[j]));
            _mm256_store_pd(&outputs[4 * j], v);
            s2[j] = s1[j];
            s1[j] = w;
        }
        filtered[i] = outputs[kLastLane];
    }
    for (std::size_t j = 0; j < kAvx2Vectors; ++j) {
        _mm256_store_pd(&state.s1[4 * j], s1[j]);
        _mm256_store_pd(&state.s2[4 * j], s2[j]);
    }
    turnRing(state, i);
    return i;
}

#endif

}  // namespace

const char* CascadeKernelName(CascadeKernel kernel) {
    switch (kernel) {
        case CascadeKernel::portable:
            return "Portable";
        case CascadeKernel::sse2:
            return "Sse2";
        case CascadeKernel::avx2:
            return "Avx2";
    }
    return "Unknown";
}

std::vector<CascadeKernel> AvailableCascadeKernels() {
    std::vector<CascadeKernel> kernels{CascadeKernel::portable};
#if defined(__x86_64__)
    kernels.push_back(CascadeKernel::sse2);  // every x86-64 processor has it
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back(CascadeKernel::avx2);
#endif
    return kernels;
}

CascadeCoefficients LayOutCoefficients(
    std::span<const BiquadSection, kResamplerSections> sections) {
    CascadeCoefficients lanes;
    for (std::size_t k = 0; k < sections.size(); ++k) {
        lanes.b0[k] = sections[k].b0;
        lanes.b1[k] = sections[k].b1;
        lanes.b2[k] = sections[k].b2;
        lanes.a1[k] = sections[k].a1;
        lanes.a2[k] = sections[k].a2;
    }
    return lanes;
}

namespace {

template <typename Source>
std::size_t runCascade(CascadeKernel kernel, const CascadeCoefficients& coefficients,
                       CascadeState& state, Source& source, std::span<double> filtered) {
    switch (kernel) {
#if defined(__x86_64__)
        case CascadeKernel::avx2:
            return runAvx2(coefficients, state, source, filtered);
        case CascadeKernel::sse2:
            return runSse2(coefficients, state, source, filtered);
#endif
        default:
            return runPortable(coefficients, state, source, filtered);
    }
}

}  // namespace

std::size_t RunCascade(CascadeKernel kernel, const CascadeCoefficients& coefficients,
                       CascadeState& state, HeldInputSteps& source, std::span<double> filtered) {
    return runCascade(kernel, coefficients, state, source, filtered);
}

std::size_t RunCascade(CascadeKernel kernel, const CascadeCoefficients& coefficients,
                       CascadeState& state, SlotValues& source, std::span<double> filtered) {
    return runCascade(kernel, coefficients, state, source, filtered);
}

}  // namespace transform
