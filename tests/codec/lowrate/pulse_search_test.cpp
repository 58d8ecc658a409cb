// The fixed-codebook search, the bit writer and the frame packing.
#include "codec/lowrate/pulse_search.h"
#include "codec/lowrate/bit_writer.h"
#include "codec/lowrate/excitation.h"
#include "codec/lowrate/frame_packer.h"
#include "codec/lowrate/impulse_filtering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace lowrate {
namespace {

TEST(PulseSearch, AmplitudesTriedAroundTheEstimate) {
    // With phi0 = 32767 the estimate of amplitude k is FixedGainTable[k] - 1.
    struct Case {
        int nearest;
        int first;
    };
    // The cases expect the first amplitude tried to be one index below the nearest table entry,
    // held within 0..20; for example, 10 gives 9, 0 stays 0, and 23, 22 and 21 all give 20.
    const Case cases[] = {{23, 20}, {22, 20}, {21, 20}, {20, 19}, {10, 9}, {1, 0}, {0, 0}};
    for (const auto& c : cases) {
        // One below the table entry, so the estimate falls just short of amplitude `nearest`
        // rather than on it.
        const auto M = static_cast<Word16>(FixedGainTable[static_cast<std::size_t>(c.nearest)] - 1);
        EXPECT_EQ(firstTriedAmplitude(M, 32767), c.first) << "nearest " << c.nearest;
    }
}

// A damped cosine scaled so that h[0] is 4096; with pole 0.85 and turn 0.4, h[1] = round(4096 ·
// 0.85 · cos 0.4) = 3207.
std::vector<Word16> decayingResponse(std::size_t n, double pole, double turn) {
    std::vector<Word16> h(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        h[i] = static_cast<Word16>(std::lround(4096 * std::pow(pole, x) * std::cos(turn * x)));
    }
    return h;
}

// The decoder's excitation of pulses alone (pitch gain 0) for `params` at lag index `lagIndex`.
std::vector<Word16> pulseExcitation(const SubframeParams& params, int length, int lagIndex,
                                    Word16 sharpeningGain) {
    // Only the sub-frame length, the sharpening gain and sub-frame 0 are set; everything else
    // keeps the state's defaults.
    LowRateState state;
    state.subframeLength = length;
    state.sharpeningGain = sharpeningGain;
    state.frame.subframes[0] = params;
    // The case's own lagCode is replaced, so the lag comes only from `lagIndex`.
    state.frame.subframes[0].lagCode = lagIndex;
    buildExcitation(state, 0);
    // The excitation buffer can be longer than the sub-frame, so only its first `length` samples
    // are returned.
    return {state.excitation.begin(), state.excitation.begin() + length};
}

TEST(PulseSearch, FindsThePulsesThatBuiltTheTarget) {
    struct Case {
        int length;
        int lagIndex;  // sharpening applies when its lag is below the length
        Word16 sharpeningGain;
        SubframeParams pulses;
    };
    const Case cases[] = {
        {60, 255, 16384, {0, 0, 0, {3, 17}, false, true, 18}},
        {60, 255, 16384, {0, 0, 1, {0, 29}, true, true, 12}},
        {40, 255, 16384, {0, 0, 1, {4, 5}, false, false, 20}},
        {40, 51, 13000, {0, 0, 0, {2, 11}, true, false, 16}},  // lag 30, sharpened
        {60, 21, 16384, {0, 0, 1, {1, 8}, false, true, 22}},   // lag 20, sharpened twice
    };
    for (const auto& c : cases) {
        const auto length = static_cast<std::size_t>(c.length);
        // Every case is filtered through the same response, so the cases differ only in the
        // pulses, the lag and the sharpening gain.
        const auto h = decayingResponse(length, 0.85, 0.4);
        const auto excitation = pulseExcitation(c.pulses, c.length, c.lagIndex, c.sharpeningGain);
        std::vector<Word16> target(length);
        // The target is the pulse excitation passed through `h`, so the pulses that built it are
        // an exact answer for the search.
        filterThroughImpulseResponse(h, excitation, length, 13, target);

        // An all-zero adaptive vector leaves nothing to subtract, so the search sees only the
        // pulses' contribution.
        const std::vector<Word16> v(length, 0);
        // The lag index is mapped to a lag here: 255 gives 255 - 115 = 140, which is not below the
        // length, so there is no sharpening; 51 gives 13 + 17 = 30, and 21 gives 13 + 7 = 20.
        const PulseChoice found =
            pulseSearch(target, {h, v, c.lagIndex >= 192 ? c.lagIndex - 115 : 13 + c.lagIndex / 3,
                                 0, c.sharpeningGain});
        // The case supplies the fields the search does not choose; only the search's outputs are
        // copied over.
        SubframeParams params = c.pulses;
        params.track = found.track;
        params.slots = found.slots;
        params.firstNegative = found.firstNegative;
        params.secondNegative = found.secondNegative;
        params.fixedGainIndex = found.fixedGainIndex;
        // Slots and signs are checked through the excitation they rebuild rather than field by
        // field, while track and gain index are compared directly below.
        EXPECT_EQ(pulseExcitation(params, c.length, c.lagIndex, c.sharpeningGain), excitation)
            << "pulses " << c.pulses.slots.first << ", " << c.pulses.slots.second;
        EXPECT_EQ(found.track, c.pulses.track);
        EXPECT_EQ(found.fixedGainIndex, c.pulses.fixedGainIndex);
    }
}

// The search must subtract the gain-scaled, filtered adaptive vector from the target in place, and
// here that vector is the whole target.
TEST(PulseSearch, RemovesTheScaledAdaptiveContribution) {
    const std::size_t length = 40;
    const auto h = decayingResponse(length, 0.7, 0.9);
    std::vector<Word16> v(length);
    for (std::size_t n = 0; n < length; ++n) {
        v[n] = static_cast<Word16>(std::lround(3000 * std::sin(0.4 * static_cast<double>(n))));
    }
    // The target is exactly the adaptive contribution at gain index 8: nothing is left over.
    std::vector<Word16> scaled(length);
    for (std::size_t n = 0; n < length; ++n) {
        // A Q15 product: v times the pitch gain entry, shifted down 15 and kept to 16 bits.
        scaled[n] = fx_low16(fx_mul(v[n], PitchGainTable[8]) >> 15);
    }
    std::vector<Word16> target(length);
    filterThroughImpulseResponse(h, scaled, length, 13, target);
    // The returned choice is unused; lag 100 is not below the length of 40, and gain index 8
    // matches the scaling above.
    pulseSearch(target, {h, v, 100, 8, 16384});
    EXPECT_EQ(target, std::vector<Word16>(length, 0));
}

TEST(BitWriter, FieldsComeBackThroughTheFrameParser) {
    std::mt19937 rng(21);
    for (int round = 0; round < 200; ++round) {
        TolvFrame frame;
        // Rounds alternate between mode 1 and mode 2.
        frame.mode = round % 2 == 0 ? 1 : 2;
        for (std::size_t k = 0; k < kLspOrder; ++k) {
            // Each LSP index is drawn within its own bit width of LspBits[k] bits.
            frame.lspIndices[k] = static_cast<int>(rng() % (1u << LspBits[k]));
        }
        for (std::size_t s = 0; s < kSubframesPerFrame; ++s) {
            SubframeParams& p = frame.subframes[s];
            // Even sub-frames carry a lag code of 0..255 and odd ones 0..15.
            p.lagCode = static_cast<int>(rng() % (s % 2 == 0 ? 256 : 16));
            p.pitchGainIndex = static_cast<int>(rng() % 16);
            p.track = static_cast<int>(rng() % 2);
            p.slots.first = static_cast<int>(rng() % 29);
            // The second slot is always above the first: first is 0..28 and second is first+1..29,
            // so first 28 forces second 29; the packer swaps unordered pairs, so only ordered
            // pairs come back unchanged.
            p.slots.second = p.slots.first + 1 + static_cast<int>(rng() % (29 - p.slots.first));
            p.firstNegative = rng() % 2 != 0;
            p.secondNegative = rng() % 2 != 0;
            // Gain indices stay within 0..23.
            p.fixedGainIndex = static_cast<int>(rng() % 24);
        }
        // packFrame takes the frame by non-const reference, so it is handed a copy and `frame`
        // stays as the reference.
        TolvFrame packed = frame;
        const FrameBytes bytes = packFrame(packed);
        const TolvFrame parsed = parseFrame(bytes);
        ASSERT_EQ(parsed.mode, frame.mode);
        ASSERT_EQ(parsed.lspIndices, frame.lspIndices);
        for (std::size_t s = 0; s < kSubframesPerFrame; ++s) {
            const SubframeParams& a = frame.subframes[s];
            const SubframeParams& b = parsed.subframes[s];
            ASSERT_EQ(b.lagCode, a.lagCode);
            ASSERT_EQ(b.pitchGainIndex, a.pitchGainIndex);
            ASSERT_EQ(b.track, a.track);
            ASSERT_EQ(b.slots.first, a.slots.first);
            ASSERT_EQ(b.slots.second, a.slots.second);
            ASSERT_EQ(b.firstNegative, a.firstNegative);
            ASSERT_EQ(b.secondNegative, a.secondNegative);
            ASSERT_EQ(b.fixedGainIndex, a.fixedGainIndex);
        }
    }
}

TEST(BitWriter, WordsHighByteFirstAndNothingHeldAtAWordBoundary) {
    std::array<std::uint8_t, 4> out{};
    BitWriter writer(out);
    // The fields 2, 5 and 9 bits wide add up to exactly one 16-bit word.
    writer.write(1, 2);
    writer.write(0x1F, 5);
    // 0111 1111 1111 1111 is 0x7FFF, so the first two bytes are 0x7F and 0xFF.
    writer.write(0x1FF, 9);  // completes the first word: 01 11111 111111111
    EXPECT_EQ(writer.heldBits(), 0);
    // The 4-bit and 12-bit fields make the second word, 0xABCD, and only 4 bits are held in
    // between.
    writer.write(0xA, 4);
    EXPECT_EQ(writer.heldBits(), 4);
    writer.write(0xBCD, 12);
    EXPECT_EQ(writer.heldBits(), 0);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x7F, 0xFF, 0xAB, 0xCD}));
    EXPECT_EQ(writer.bytesWritten(), 4u);
}

TEST(FramePacker, SecondPulseBelowTheFirstIsWrittenSwapped) {
    TolvFrame frame;
    frame.mode = 1;
    // Slots {17, 3} are out of order, with the first pulse negative and the second positive.
    frame.subframes[0] = {40, 6, 1, {17, 3}, true, false, 14};
    frame.subframes[1] = {8, 2, 0, {5, 9}, false, true, 9};
    const TolvFrame searched = frame;
    // A separate copy goes to packFrame, so `searched` keeps the unordered pair that the encoder
    // chose.
    TolvFrame packed = frame;
    const TolvFrame parsed = parseFrame(packFrame(packed));

    EXPECT_EQ(parsed.subframes[0].slots.first, 3);
    EXPECT_EQ(parsed.subframes[0].slots.second, 17);
    // The signs move with the slots: the negative pulse at slot 17 is now the second one.
    EXPECT_FALSE(parsed.subframes[0].firstNegative);
    EXPECT_TRUE(parsed.subframes[0].secondNegative);
    EXPECT_EQ(parsed.subframes[1].slots.first, 5) << "an ordered pair stays";
    EXPECT_TRUE(parsed.subframes[1].secondNegative);

    // The decoder builds the same excitation as the encoder did from its unordered pair.
    for (const int s : {0, 1}) {
        LowRateState encoderSide;
        encoderSide.subframeLength = 60;
        encoderSide.frame = searched;
        // Copied before any excitation is built, so the two sides differ only in their frame.
        LowRateState decoderSide = encoderSide;
        decoderSide.frame = parsed;
        buildExcitation(encoderSide, s);
        buildExcitation(decoderSide, s);
        EXPECT_EQ(encoderSide.excitation, decoderSide.excitation) << "sub-frame " << s;
    }
}

}  // namespace
}  // namespace lowrate
