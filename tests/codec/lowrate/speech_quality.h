// How closely decoded speech follows the coder's input: segmental SNR against the input as the
// coder sees it.
#pragma once

#include "codec/lowrate/prefilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lowrate::test {

// Segmental SNR in dB of `decoded` against `reference`, over segments of `segment` samples whose
// reference energy stands above silence (RMS 100); each segment's figure is limited to -10..35 dB.
inline double segmentalSnr(const std::vector<double>& reference, const std::vector<double>& decoded,
                           std::size_t segment) {
    double total = 0;
    int counted = 0;
    const std::size_t n = std::min(reference.size(), decoded.size());
    for (std::size_t start = 0; start + segment <= n; start += segment) {
        double signal = 0;
        double noise = 0;
        for (std::size_t i = start; i < start + segment; ++i) {
            signal += reference[i] * reference[i];
            noise += (reference[i] - decoded[i]) * (reference[i] - decoded[i]);
        }
        if (signal < static_cast<double>(segment) * 100.0 * 100.0) {
            continue;
        }
        const double snr = 10.0 * std::log10(signal / std::max(noise, 1.0));
        total += std::clamp(snr, -10.0, 35.0);
        ++counted;
    }
    return counted == 0 ? 0.0 : total / counted;
}

// The input as the coder sees it: DC removed at the pre-filter's gain of one half, doubled back as
// the decoder doubles its output, and delayed by the coder's one sub-frame.
inline std::vector<double> coderReference(const std::vector<std::int16_t>& input,
                                          std::size_t delay) {
    std::vector<std::uint16_t> biased(input.size());
    std::transform(input.begin(), input.end(), biased.begin(),
                   [](std::int16_t s) { return static_cast<std::uint16_t>(s + 32768); });
    std::vector<Word16> filtered(input.size());
    PrefilterState state;
    prefilter(state, biased, filtered);
    std::vector<double> reference(delay, 0.0);
    for (const Word16 s : filtered) {
        reference.push_back(2.0 * s);
    }
    return reference;
}

}  // namespace lowrate::test
