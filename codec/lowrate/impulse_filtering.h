// A vector filtered through the first taps of an impulse response, the core of both codebook
// searches.
#pragma once

#include "codec/lowrate/basic_ops.h"

#include <cstddef>
#include <span>

namespace lowrate {

// out[n] = low16((sum over j = 0..min(n, taps-1) of fx_mul(h[j], v[n-j])) >> shift), modulo 2^32
// before the shift, for n = 0..out.size()-1.
inline void filterThroughImpulseResponse(std::span<const Word16> h, std::span<const Word16> v,
                                         std::size_t taps, int shift, std::span<Word16> out) {
    for (std::size_t n = 0; n < out.size(); ++n) {
        const std::size_t last = std::min(n + 1, taps);
        std::uint32_t sum = 0;
        for (std::size_t j = 0; j < last; ++j) {
            sum += static_cast<std::uint32_t>(Word32{h[j]} * Word32{v[n - j]});
        }
        out[n] = fx_low16(static_cast<Word32>(sum << 1) >> shift);
    }
}

}  // namespace lowrate
