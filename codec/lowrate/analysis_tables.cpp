/*
 * Builds the two Q15 Hamming windows on first use and returns a view of one, chosen by sub-frame
 * length. Each point is 32768·(0.54 − 0.46·cos(2πn/(N−1))), truncated. Function-local statics
 * build each window once.
 */
#include "codec/lowrate/analysis_tables.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace lowrate {

namespace {

std::vector<Word16> makeHammingWindow(std::size_t points) {
    std::vector<Word16> window(points);
    const double span = static_cast<double>(points - 1);
    for (std::size_t n = 0; n < points; ++n) {
        // N−1 is odd for both 180 and 120 points, so the phase never equals π. The product
        // therefore stays below 32768 and fits a Word16.
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(n) / span;
        // At n = 0 the value is 0.08·32768 = 2621.44, which truncates to 2621.
        window[n] = static_cast<Word16>(std::trunc(32768.0 * (0.54 - 0.46 * std::cos(phase))));
    }
    return window;
}

std::vector<Word16> makeLongWindow() {
    std::vector<Word16> window = makeHammingWindow(180);
    // Two entries of the format's window stand one above the rule.
    window[87] = 32710;
    window[92] = 32710;
    return window;
}

}  // namespace

std::span<const Word16> HammingWindow(std::size_t subframeLength) {
    static const std::vector<Word16> longWindow = makeLongWindow();
    static const std::vector<Word16> shortWindow = makeHammingWindow(120);
    // Every length other than 60 gets the 120-point window.
    return subframeLength == 60 ? std::span<const Word16>(longWindow)
                                : std::span<const Word16>(shortWindow);
}

}  // namespace lowrate
