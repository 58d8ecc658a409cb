// The TOLV3200 byte stream: how codeword pairs become bytes and decoded samples output values.
#include "codec/frame/tolv3200_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "codec/tolv3200/tolv3200_coder.h"
#include "tests/support/case_names.h"

namespace transform {
namespace {

// The codeword 7 ramp stays far inside the limits, so the output step is an exact doubling for all
// eight samples.
TEST(Tolv3200Decoder, OutputOfTheCodewordSevenRampIsDoubled) {
    AdpcmState state{};
    Tolv3200InitState(state);
    for (int i = 0; i < 8; ++i) {
        const std::int16_t sr = Tolv3200DecodeSample(7, state);
        EXPECT_EQ(Tolv3200OutputSample(sr, kDecoderGainShift), 2 * sr) << "sample " << i;
    }
}

struct OutputCase {
    std::int16_t sr;
    std::int16_t expected;
};

class Tolv3200OutputLimits : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Tolv3200OutputLimits, DoublesInsideTheLimitsAndClipsOutside) {
    EXPECT_EQ(Tolv3200OutputSample(GetParam().sr, kDecoderGainShift), GetParam().expected);
}

// The same limits as in the coder tests, here with readable case names.
INSTANTIATE_TEST_SUITE_P(Samples, Tolv3200OutputLimits,
                         ::testing::Values(OutputCase{16384, 32767}, OutputCase{32767, 32767},
                                           OutputCase{16383, 32766}, OutputCase{-16384, -32768},
                                           OutputCase{-16385, -32768}, OutputCase{-32768, -32768},
                                           OutputCase{0, 0}, OutputCase{-1, -2}),
                         ::tests::namedBy([](const OutputCase& c) {
                             // The sign is written as a word, so -16385 is named "minus 16385".
                             // The int16 is promoted to int, so std::abs(-32768) gives 32768
                             // without overflow.
                             return (c.sr < 0 ? "minus " : "") + std::to_string(std::abs(c.sr));
                         }));

using CodewordPair = std::pair<std::uint8_t, std::uint8_t>;

// A packing case: the pairs fed to a fresh packer and the bytes it must give, built by the rules
// (the first byte keeps only its second codeword; the 32nd 0xFF of a run is written as 0xFE).
struct PackingCase {
    std::string name;
    // The codeword pairs in order, first codeword then second, as Pack takes them.
    std::vector<CodewordPair> pairs;
    std::vector<std::uint8_t> bytes;
};

// count copies of the same pair.
std::vector<CodewordPair> repeated(CodewordPair pair, std::size_t count) {
    return std::vector<CodewordPair>(count, pair);
}

PackingCase longRunOfFF() {
    // The first pair gives 0x0F and is not counted in the run; after it, every i divisible by 32
    // (32, 64, 96) is expected as 0xFE.
    PackingCase c{"EveryThirtySecondFFOfARunIsFE", {{0xF, 0xF}}, {0x0F}};
    for (int i = 1; i <= 100; ++i) {
        c.pairs.emplace_back(0xF, 0xF);
        c.bytes.push_back(i % 32 == 0 ? 0xFE : 0xFF);
    }
    return c;
}

PackingCase runBrokenByAnotherByte() {
    PackingCase c{"AnyOtherByteRestartsTheRun", {{0, 0}}, {0x00}};
    const auto appendRun = [&c](int length) {
        for (int i = 0; i < length; ++i) {
            c.pairs.emplace_back(0xF, 0xF);
            c.bytes.push_back(0xFF);
        }
    };
    // 31 × 0xFF, then 0x12 breaks the run. After another 31 × 0xFF, the next pair is the 32nd of
    // the new run and must come out as 0xFE.
    appendRun(31);
    c.pairs.emplace_back(0x1, 0x2);
    c.bytes.push_back(0x12);
    appendRun(31);
    c.pairs.emplace_back(0xF, 0xF);
    c.bytes.push_back(0xFE);
    return c;
}

class Tolv3200Packing : public ::testing::TestWithParam<PackingCase> {};

TEST_P(Tolv3200Packing, GivesTheStreamBytes) {
    // A fresh packer for each case, so the first-byte rule applies to each case's first pair.
    Tolv3200BytePacker packer;
    std::vector<std::uint8_t> bytes;
    for (const auto& [first, second] : GetParam().pairs)
        bytes.push_back(packer.Pack(first, second));
    EXPECT_EQ(bytes, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Stream, Tolv3200Packing,
                         ::testing::Values(PackingCase{"FirstByteKeepsOnlyItsSecondCodeword",
                                                       repeated({0xA, 0x5}, 2),
                                                       {0x05, 0xA5}},
                                           longRunOfFF(), runBrokenByAnotherByte()),
                         [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace transform
