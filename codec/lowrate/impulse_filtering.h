// A vector filtered through the first taps of an impulse response, the core of both codebook
// searches.
#pragma once

#include "codec/lowrate/basic_ops.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lowrate {

// The longest vector filtered: one sub-frame.
inline constexpr std::size_t kMaxFilteredLength = 60;

// out[n] = low16((sum over j = 0..min(n, taps-1) of fx_mul(h[j], v[n-j])) >> shift), modulo 2^32
// before the shift, for n = 0..out.size()-1.
inline void filterThroughImpulseResponse(std::span<const Word16> h, std::span<const Word16> v,
                                         std::size_t taps, int shift, std::span<Word16> out) {
    // Accumulated tap by tap, so that the inner loop runs over contiguous samples.
    std::array<std::uint32_t, kMaxFilteredLength> sums{};
    const std::size_t length = std::min(out.size(), kMaxFilteredLength);
    for (std::size_t j = 0; j < std::min(taps, length); ++j) {
        const auto tap = static_cast<std::uint32_t>(Word32{h[j]});
        for (std::size_t n = j; n < length; ++n) {
            sums[n] += tap * static_cast<std::uint32_t>(Word32{v[n - j]});
        }
    }
    for (std::size_t n = 0; n < length; ++n) {
        out[n] = fx_low16(static_cast<Word32>(sums[n] << 1) >> shift);
    }
}

}  // namespace lowrate
