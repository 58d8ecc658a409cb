/*
 * Keeps the excitation history newest sample first. Each call moves everything back by one
 * sub-frame, dropping the oldest subframeLength samples, and writes the new sub-frame reversed at
 * the front.
 */
#include "codec/lowrate/history.h"

#include <algorithm>

namespace lowrate {

void updateHistory(LowRateState& state) {
    const auto length = static_cast<std::size_t>(state.subframeLength);
    auto& history = state.history;
    // The source and destination overlap toward the end, so the copy must run backward to avoid
    // overwriting samples not yet moved.
    std::copy_backward(history.begin(), history.end() - static_cast<std::ptrdiff_t>(length),
                       history.end());
    std::reverse_copy(state.excitation.begin(),
                      state.excitation.begin() + static_cast<std::ptrdiff_t>(length),
                      history.begin());
}

}  // namespace lowrate
