// The low-rate coder built with LOWRATE_CHECKED_ARITHMETIC: every 32-bit wrap of its arithmetic is
// reported, the wrapped result is still the one the format defines, and ordinary speech runs
// through the encoder and the decoder without a single wrap.
#include "codec/lowrate/basic_ops.h"
#include "tests/codec/lowrate/speech_fixture.h"
#include "tests/codec/lowrate/stream_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#ifndef LOWRATE_CHECKED_ARITHMETIC
#error "this test runs the coder of the checked build"
#endif

namespace lowrate {
namespace {

struct Report {
    std::string operation;
    std::int64_t exact;
};

std::vector<Report>& reports() {
    static std::vector<Report> recorded;
    return recorded;
}

// Records the reports instead of aborting, for the lifetime of the object.
class RecordingOverflows {
public:
    RecordingOverflows() : previous_(fx_overflow_handler) {
        reports().clear();
        fx_overflow_handler = [](const char* operation, std::int64_t exact) {
            reports().push_back({operation, exact});
        };
    }
    ~RecordingOverflows() { fx_overflow_handler = previous_; }
    RecordingOverflows(const RecordingOverflows&) = delete;
    RecordingOverflows& operator=(const RecordingOverflows&) = delete;

private:
    OverflowHandler previous_;
};

constexpr Word32 kMax32 = std::numeric_limits<Word32>::max();
constexpr Word32 kMin32 = std::numeric_limits<Word32>::min();

TEST(CheckedArithmetic, ReportsEachWrapAndStillWraps) {
    struct Case {
        const char* operation;
        Word32 result;
        Word32 wrapped;
        std::int64_t exact;
    };
    const RecordingOverflows recording;
    const Case cases[] = {
        {"fx_add32", fx_add32(kMax32, 1), kMin32, std::int64_t{kMax32} + 1},
        {"fx_sub32", fx_sub32(kMin32, 1), kMax32, std::int64_t{kMin32} - 1},
        {"fx_mul32", fx_mul32(65536, 65536), 0, std::int64_t{1} << 32},
        {"fx_mul", fx_mul(-32768, -32768), kMin32, std::int64_t{1} << 31},
        {"fx_shl32", fx_shl32(0x40000000, 2), 0, std::int64_t{1} << 32},
    };
    ASSERT_EQ(reports().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].result, cases[i].wrapped) << cases[i].operation;
        EXPECT_EQ(reports()[i].operation, cases[i].operation);
        EXPECT_EQ(reports()[i].exact, cases[i].exact) << cases[i].operation;
    }
}

// Wraps inside an operation's own steps (the rounding offset, |L| of the normalisation, the
// division's register) are the operation's definition, not an overflow of the caller's value.
TEST(CheckedArithmetic, SumsThatFitAndInternalWrapsAreNotReported) {
    const RecordingOverflows recording;
    EXPECT_EQ(fx_add32(kMax32 - 1, 1), kMax32);
    EXPECT_EQ(fx_sub32(kMin32 + 1, 1), kMin32);
    EXPECT_EQ(fx_mul(-32768, 32767), -2147418112);
    EXPECT_EQ(fx_shl32(-1, 31), kMin32);
    EXPECT_EQ(fx_div(100 * 65536, 200), 16384);
    EXPECT_EQ(fx_norm32(kMin32), 31);               // |L| wraps to -2^31, judged on the low half
    EXPECT_EQ(fx_round_shift(kMax32, 16), -32768);  // the offset wraps modulo 2^32
    EXPECT_TRUE(reports().empty());
}

TEST(CheckedArithmetic, SpeechRunsThroughBothCodersWithoutAWrap) {
    const auto speech = test::speechFixture();
    for (const Mode mode : {Mode::tolv480, Mode::tolv720}) {
        const RecordingOverflows recording;
        const test::EncodeResult encoded = test::encodeSamples(speech, mode);
        ASSERT_TRUE(encoded.completed);
        const test::DecodeResult decoded = test::decodeBytes(encoded.stream);
        ASSERT_TRUE(decoded.completed);
        EXPECT_FALSE(decoded.samples.empty());
        for (const Report& report : reports())
            ADD_FAILURE() << report.operation << " wrapped: " << report.exact;
    }
}

}  // namespace
}  // namespace lowrate
