#include "codec/frame/biquad_cascade.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace transform {
namespace {

// Each kernel advances a copy of its source, held in registers: the caller's could share memory
// with the filtered values, and every store there would send it through memory again.

// The last section's lane.
constexpr std::size_t kLastLane = kResamplerSections - 1;

// The kernels keep the last kCascadeSkew slots' outputs as a ring (the AVX-512 one in registers,
// the others in the state's memory): slot i reads the outputs of slot i - kCascadeSkew from
// position i % kCascadeSkew and writes its own there. Afterwards the ring is turned back so that
// outputs[0] is the oldest slot.
void turnRing(CascadeState& state, std::size_t slots) {
    std::rotate(state.outputs.begin(),
                state.outputs.begin() + static_cast<std::ptrdiff_t>(slots % kCascadeSkew),
                state.outputs.end());
}

template <typename Source>
std::size_t runPortable(const CascadeCoefficients& c, CascadeState& state, Source& given,
                        std::span<double> filtered) {
    Source source = given;
    CascadeLanes s1 = state.s1;
    CascadeLanes s2 = state.s2;
    std::size_t i = 0;
    for (; i < filtered.size() && source.more(); ++i) {
        const double value = source.next();
        CascadeLanes& outputs = state.outputs[i % kCascadeSkew];
        // From the last section down, so that each reads the lane below before it is replaced.
        for (std::size_t k = kResamplerSections; k-- > 0;) {
            const double in = k == 0 ? value : outputs[k - 1];
            const double w = in - c.a1[k] * s1[k] - c.a2[k] * s2[k];
            outputs[k] = c.b0[k] * w + c.b1[k] * s1[k] + c.b2[k] * s2[k];
            s2[k] = s1[k];
            s1[k] = w;
        }
        filtered[i] = outputs[kLastLane];
    }
    state.s1 = s1;
    state.s2 = s2;
    turnRing(state, i);
    given = source;
    return i;
}

#if defined(__x86_64__)

// Five vectors of two lanes hold the ten sections.
constexpr std::size_t kSse2Vectors = kResamplerSections / 2;

template <typename Source>
std::size_t runSse2(const CascadeCoefficients& c, CascadeState& state, Source& given,
                    std::span<double> filtered) {
    Source source = given;
    __m128d s1[kSse2Vectors], s2[kSse2Vectors];
    for (std::size_t j = 0; j < kSse2Vectors; ++j) {
        s1[j] = _mm_load_pd(&state.s1[2 * j]);
        s2[j] = _mm_load_pd(&state.s2[2 * j]);
    }
    std::size_t i = 0;
    for (; i < filtered.size() && source.more(); ++i) {
        double* outputs = state.outputs[i % kCascadeSkew].data();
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
    given = source;
    return i;
}

// Three vectors of four lanes hold the ten sections and two idle lanes.
constexpr std::size_t kAvx2Vectors = (kResamplerSections + 3) / 4;
// Moves every lane up by one: lane 3 goes to lane 0, where the lane below is blended in.
constexpr int kRotateUp = 0x93;

template <typename Source>
__attribute__((target("avx2"))) std::size_t runAvx2(const CascadeCoefficients& c,
                                                    CascadeState& state, Source& given,
                                                    std::span<double> filtered) {
    Source source = given;
    __m256d s1[kAvx2Vectors], s2[kAvx2Vectors];
    for (std::size_t j = 0; j < kAvx2Vectors; ++j) {
        s1[j] = _mm256_load_pd(&state.s1[4 * j]);
        s2[j] = _mm256_load_pd(&state.s2[4 * j]);
    }
    std::size_t i = 0;
    for (; i < filtered.size() && source.more(); ++i) {
        const __m256d value = _mm256_set1_pd(source.next());
        double* outputs = state.outputs[i % kCascadeSkew].data();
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
    given = source;
    return i;
}

// Two vectors of eight lanes hold the ten sections: the low one the first eight, the high one
// the last section in its first lane (where a scalar store takes it from), the one before it in
// its second and six idle lanes. The ring of the last kCascadeSkew slots' outputs is held in
// registers too.
constexpr std::size_t kAvx512Lanes = 8;
// The high vector's lanes that hold sections.
constexpr __mmask8 kHighSections = (1u << (kResamplerSections - kAvx512Lanes)) - 1;

// Between the state's lane order and the high vector's (its first two lanes swapped); its own
// inverse.
__attribute__((target("avx512f"))) __m512d swapLastSections(__m512d lanes) {
    return _mm512_permutex2var_pd(lanes, _mm512_set_epi64(7, 6, 5, 4, 3, 2, 0, 1), lanes);
}

__attribute__((target("avx512f"))) __m512d loadLow(const CascadeLanes& lanes) {
    return _mm512_load_pd(&lanes[0]);
}

__attribute__((target("avx512f"))) __m512d loadHigh(const CascadeLanes& lanes) {
    return swapLastSections(_mm512_load_pd(&lanes[kAvx512Lanes]));
}

__attribute__((target("avx512f"))) void store(CascadeLanes& lanes, __m512d low, __m512d high) {
    _mm512_store_pd(&lanes[0], low);
    _mm512_store_pd(&lanes[kAvx512Lanes], swapLastSections(high));
}

// One vector's sections: their coefficients and states.
struct Avx512Sections {
    __m512d b0, b1, b2, a1, a2, s1, s2;

    // Filters one value per lane and returns the lanes' outputs.
    __attribute__((target("avx512f"))) __m512d filter(__m512d in) {
        const __m512d w =
            _mm512_sub_pd(_mm512_sub_pd(in, _mm512_mul_pd(a1, s1)), _mm512_mul_pd(a2, s2));
        const __m512d v = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(b0, w), _mm512_mul_pd(b1, s1)),
                                        _mm512_mul_pd(b2, s2));
        s2 = s1;
        s1 = w;
        return v;
    }
};

template <typename Source>
__attribute__((target("avx512f"))) std::size_t runAvx512(const CascadeCoefficients& c,
                                                         CascadeState& state, Source& given,
                                                         std::span<double> filtered) {
    Source source = given;
    Avx512Sections low{loadLow(c.b0), loadLow(c.b1),     loadLow(c.b2),    loadLow(c.a1),
                       loadLow(c.a2), loadLow(state.s1), loadLow(state.s2)};
    Avx512Sections high{loadHigh(c.b0), loadHigh(c.b1),     loadHigh(c.b2),    loadHigh(c.a1),
                        loadHigh(c.a2), loadHigh(state.s1), loadHigh(state.s2)};
    __m512d ringLow[kCascadeSkew], ringHigh[kCascadeSkew];
    for (std::size_t r = 0; r < kCascadeSkew; ++r) {
        ringLow[r] = loadLow(state.outputs[r]);
        ringHigh[r] = loadHigh(state.outputs[r]);
    }
    // Each section takes the output of the one before it: the first the new value (the second
    // source), the high vector's second lane the low vector's last, its first lane its second;
    // the idle lanes take zero.
    const __m512i fromBelowLow = _mm512_set_epi64(6, 5, 4, 3, 2, 1, 0, 8);
    const __m512i fromBelowHigh = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 7, 9);
    // Slot i reads the outputs of slot i - kCascadeSkew from ring[i % kCascadeSkew] and puts its
    // own there; the loop is unrolled over the ring so that each position is a register of its
    // own.
    std::size_t i = 0;
    bool more = true;
    while (more) {
#pragma GCC unroll 8
        for (std::size_t r = 0; r < kCascadeSkew; ++r) {
            if (i == filtered.size() || !source.more()) {
                more = false;
                break;
            }
            const __m512d value = _mm512_set1_pd(source.next());
            const __m512d outLow =
                low.filter(_mm512_permutex2var_pd(ringLow[r], fromBelowLow, value));
            const __m512d outHigh = high.filter(_mm512_maskz_permutex2var_pd(
                kHighSections, ringLow[r], fromBelowHigh, ringHigh[r]));
            ringLow[r] = outLow;
            ringHigh[r] = outHigh;
            filtered[i] = _mm512_cvtsd_f64(outHigh);
            ++i;
        }
    }
    store(state.s1, low.s1, high.s1);
    store(state.s2, low.s2, high.s2);
    for (std::size_t r = 0; r < kCascadeSkew; ++r)
        store(state.outputs[r], ringLow[r], ringHigh[r]);
    turnRing(state, i);
    given = source;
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
        case CascadeKernel::avx512:
            return "Avx512";
    }
    return "Unknown";
}

std::vector<CascadeKernel> AvailableCascadeKernels() {
    std::vector<CascadeKernel> kernels{CascadeKernel::portable};
#if defined(__x86_64__)
    kernels.push_back(CascadeKernel::sse2);  // every x86-64 processor has it
    if (__builtin_cpu_supports("avx2"))
        kernels.push_back(CascadeKernel::avx2);
    if (__builtin_cpu_supports("avx512f"))
        kernels.push_back(CascadeKernel::avx512);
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
    std::size_t run = 0;
    switch (kernel) {
#if defined(__x86_64__)
        case CascadeKernel::avx512:
            run = runAvx512(coefficients, state, source, filtered);
            break;
        case CascadeKernel::avx2:
            run = runAvx2(coefficients, state, source, filtered);
            break;
        case CascadeKernel::sse2:
            run = runSse2(coefficients, state, source, filtered);
            break;
#endif
        default:
            run = runPortable(coefficients, state, source, filtered);
            break;
    }
    return run;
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
