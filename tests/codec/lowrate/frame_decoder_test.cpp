// One frame through all stages: the first-frame step and the state a frame leaves behind.
#include "codec/lowrate/frame_decoder.h"
#include "codec/lowrate/lsp_decoder.h"
#include "tests/codec/lowrate/frame_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lowrate {
namespace {

using Samples = std::array<Word16, kMaxFrameSamples>;

TEST(DecodeFrame, FirstFrameInterpolatesFromItsOwnVector) {
    const auto bytes = test::packFrame(test::typicalFrame(1));

    LowRateState fresh;
    Samples fromFresh{};
    ASSERT_EQ(decodeFrame(fresh, bytes, fromFresh, 1), 240);
    EXPECT_FALSE(fresh.firstFrame);

    // The same frame as a later frame whose predecessor had the same vector.
    LowRateState primed;
    decodeLsp(primed, parseFrame(bytes).lspIndices);
    primed.previousLsp = primed.currentLsp;
    primed.firstFrame = false;
    Samples fromPrimed{};
    decodeFrame(primed, bytes, fromPrimed, 1);
    EXPECT_EQ(fromFresh, fromPrimed);

    // As a later frame after the cleared (all-zero) vector the output differs.
    LowRateState stale;
    stale.firstFrame = false;
    Samples fromStale{};
    decodeFrame(stale, bytes, fromStale, 1);
    EXPECT_NE(fromFresh, fromStale);
}

TEST(DecodeFrame, LeavesTheStateForTheNextFrame) {
    const auto raw = test::typicalFrame(2);
    const auto bytes = test::packFrame(raw);
    LowRateState state;
    Samples out{};
    EXPECT_EQ(decodeFrame(state, bytes, out, 1), 160);
    EXPECT_EQ(state.subframeLength, 40);
    EXPECT_EQ(state.previousLsp, state.currentLsp);
    EXPECT_EQ(state.savedLsp, state.currentLsp);
    // Sub-frame 3's pitch gain (index 10) is the next sharpening gain.
    EXPECT_EQ(state.sharpeningGain, PitchGainTable[raw.subframes[3].pitchGainIndex]);
    // The history's newest samples are the last sub-frame's excitation, reversed.
    for (std::size_t j = 0; j < 40; ++j) {
        EXPECT_EQ(state.history[j], state.excitation[39 - j]) << j;
    }
    // Samples beyond the frame's length are untouched.
    EXPECT_TRUE(std::all_of(out.begin() + 160, out.end(), [](Word16 s) { return s == 0; }));
    EXPECT_TRUE(std::any_of(out.begin(), out.begin() + 160, [](Word16 s) { return s != 0; }));
}

}  // namespace
}  // namespace lowrate
