// Open-loop pitch estimation: one lag per half-frame from the normalised correlation of the
// weighted speech, searched in four lag ranges and chosen with a bias toward shorter lags.
#pragma once

#include "codec/lowrate/basic_ops.h"
#include "codec/lowrate/tables.h"
#include "codec/lowrate/tolv_frame.h"

#include <array>
#include <cstddef>
#include <span>

namespace lowrate {

inline constexpr std::size_t kOpenLoopHistory = 141;
inline constexpr int kMinOpenLoopLag = 13;
inline constexpr int kMaxOpenLoopLag = 140;

struct OpenLoopPitchState {
    // 141 weighted samples of history, then the frame's 4·len weighted samples.
    std::array<Word16, kOpenLoopHistory + kSubframesPerFrame * kMaxSubframeLength> buffer{};
    std::array<int, 2> lags{};
};

// Where weightFrame puts the frame's weighted samples.
std::span<Word16> openLoopFrame(OpenLoopPitchState& state, std::size_t subframeLength);

// The lag of each half-frame (0 when no lag correlates positively). Block-scales the buffer for
// the search and leaves the frame's last 141 weighted samples, unscaled, as the next history.
void openLoopPitch(OpenLoopPitchState& state, std::size_t subframeLength);

// The lag of one half-frame: x holds the 2·len samples of the half-frame preceded by 141 samples
// of history.
int halfFrameLag(std::span<const Word16> x);

}  // namespace lowrate
