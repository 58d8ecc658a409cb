// Reading frames: the bit reader across word boundaries and past the end, the field layout, and
// the split of pulse pair codes.
#include "codec/lowrate/bit_reader.h"
#include "codec/lowrate/tolv_frame.h"
#include "tests/codec/lowrate/frame_builder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lowrate {
namespace {

using test::packFrame;
using test::RawFrame;

// The first byte of each pair is the high byte of a 16-bit word, and fields are taken from the top
// bit down. So 0xA5 begins 101, the first 3-bit field. After 28 bits have been read, only the low
// nibble 0110 of 0x96 is left for the last 4-bit read.
TEST(BitReader, ReadsMostSignificantBitFirstAcrossWords) {
    // 0xA5C3 0x0F96: a 9-bit field that starts at bit 12 takes 4 bits of the first word and 5 of
    // the second.
    const std::vector<std::uint8_t> bytes = {0xA5, 0xC3, 0x0F, 0x96};
    BitReader reader(bytes);
    EXPECT_EQ(reader.read(3), 0b101);
    EXPECT_EQ(reader.read(9), 0b001011100);
    EXPECT_EQ(reader.read(9), 0b001100001);
    EXPECT_EQ(reader.read(7), 0b1111001);
    EXPECT_EQ(reader.read(4), 0b110);
}

// Every missing byte reads as 0xFF. That holds for the low byte of a word whose high byte exists
// and for a wholly absent word, so a reader can run past the end without a length check per field.
TEST(BitReader, BytesPastTheEndReadAsOnes) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::vector<int> widths;
        std::vector<int> expected;
    };
    // In the second case the 9-bit field starting at bit 9 takes 7 zero bits and then 2 one bits
    // from the absent word, giving 0b11. In the last case the third byte 0x00 gives eight zeros
    // and the absent byte gives its top bit, giving 0x01.
    const Case cases[] = {
        {{0x12}, {8, 8}, {0x12, 0xFF}},               // the second byte of the first word
        {{0x00, 0x00}, {9, 9, 9}, {0, 0b11, 0x1FF}},  // second word missing
        {{}, {2, 9}, {3, 0x1FF}},
        {{0x00, 0x00, 0x00}, {8, 8, 9}, {0, 0, 0x01}},  // only the second word's low byte missing
    };
    for (const auto& c : cases) {
        BitReader reader(c.bytes);
        std::vector<int> got;
        for (int w : c.widths) {
            got.push_back(reader.read(w));
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(PairCode, ListedSplits) {
    struct Case {
        int code, first, second;
    };
    // Each row of pairs starts where the one before ended. Row 0 covers codes 0 to 28 (second slot
    // 1 to 29), row 1 starts at 29, and row 28 holds the single pair 28, 29 at code 434.
    const Case cases[] = {{0, 0, 1}, {28, 0, 29}, {29, 1, 2}, {434, 28, 29}, {433, 27, 29}};
    for (const auto& c : cases) {
        const PulseSlots slots = splitPairCode(c.code);
        EXPECT_EQ(slots.first, c.first) << c.code;
        EXPECT_EQ(slots.second, c.second) << c.code;
    }
}

TEST(PairCode, EveryPairOfThirtySlotsRoundTrips) {
    std::vector<bool> seen(435, false);
    for (int p1 = 0; p1 < 30; ++p1) {
        for (int p2 = p1 + 1; p2 < 30; ++p2) {
            // Row p1 starts at p1·(59 − p1)/2. For example, p1 = 27 starts at 432, so the pair 27,
            // 29 gets 432 − 1 + 2 = 433. The 435 pairs of 30 slots land on codes 0 to 434 once
            // each, so splitting must invert this formula exactly.
            const int code = p1 * (59 - p1) / 2 - 1 + (p2 - p1);
            ASSERT_GE(code, 0);
            ASSERT_LT(code, 435);
            EXPECT_FALSE(seen[static_cast<std::size_t>(code)]) << "code used twice: " << code;
            seen[static_cast<std::size_t>(code)] = true;
            const PulseSlots slots = splitPairCode(code);
            EXPECT_EQ(slots.first, p1);
            EXPECT_EQ(slots.second, p2);
        }
    }
}

// A 9-bit code can reach 511. Codes above 434 keep first slot 28 and let the second slot run on
// past 29, so 435 gives 28 and 30.
TEST(PairCode, CodesBeyondThePairsStayOnTheLastFirstSlot) {
    for (int code = 435; code < 512; ++code) {
        const PulseSlots slots = splitPairCode(code);
        EXPECT_EQ(slots.first, 28);
        EXPECT_EQ(slots.second, code - 433 + 28);
    }
}

// Each field is drawn over the full range of its width, so every bit position of the packing is
// exercised. The 9-bit pair code can exceed 434, which is why it is compared through splitPairCode
// and not as a pair of slots.
TEST(FrameParsing, FieldsComeBackAsWritten) {
    std::mt19937 rng(3);
    const auto draw = [&rng](int width) {
        return static_cast<unsigned>(std::uniform_int_distribution<int>(0, (1 << width) - 1)(rng));
    };
    for (int round = 0; round < 500; ++round) {
        RawFrame raw;
        raw.mode = draw(2);
        for (std::size_t k = 0; k < kLspOrder; ++k) {
            raw.lspIndices[k] = draw(LspBits[k]);
        }
        for (std::size_t s = 0; s < kSubframesPerFrame; ++s) {
            // The widths follow the member order of the raw sub-frame record. The first field has
            // 8 bits on even sub-frames and 4 on odd ones.
            raw.subframes[s] = {
                draw(s % 2 == 0 ? 8 : 4), draw(4), draw(1), draw(9), draw(1), draw(1), draw(5)};
        }
        const TolvFrame frame = parseFrame(packFrame(raw));
        ASSERT_EQ(frame.mode, static_cast<int>(raw.mode));
        for (std::size_t k = 0; k < kLspOrder; ++k) {
            ASSERT_EQ(frame.lspIndices[k], static_cast<int>(raw.lspIndices[k]));
        }
        for (std::size_t s = 0; s < kSubframesPerFrame; ++s) {
            const auto& want = raw.subframes[s];
            const auto& got = frame.subframes[s];
            ASSERT_EQ(got.lagCode, static_cast<int>(want.lagCode));
            ASSERT_EQ(got.pitchGainIndex, static_cast<int>(want.pitchGainIndex));
            ASSERT_EQ(got.track, static_cast<int>(want.track));
            const PulseSlots slots = splitPairCode(static_cast<int>(want.pairCode));
            ASSERT_EQ(got.slots.first, slots.first);
            ASSERT_EQ(got.slots.second, slots.second);
            ASSERT_EQ(got.firstNegative, want.sign1 == 1);
            ASSERT_EQ(got.secondNegative, want.sign2 == 1);
            ASSERT_EQ(got.fixedGainIndex, static_cast<int>(want.fixedGainIndex));
        }
    }
}

TEST(FrameParsing, ModeDecidesTheSubframeLength) {
    // Only mode 1 gives 60-sample sub-frames; modes 0, 2 and 3 all give 40.
    const int expected[] = {40, 60, 40, 40};
    for (int mode = 0; mode < 4; ++mode) {
        EXPECT_EQ(subframeLengthForMode(mode), expected[mode]) << mode;
    }
}

}  // namespace
}  // namespace lowrate
