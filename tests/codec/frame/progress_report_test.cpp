// ReportProgress with counts past the 32-bit range: a TOLV3200 stream counts its input bytes, and
// a stream above 2 GiB must still report rising percentages.
#include "codec/frame/progress_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace transform {
namespace {

std::vector<std::int32_t>& positions() {
    static std::vector<std::int32_t> sent;
    return sent;
}

void recordPosition(std::int32_t position) {
    positions().push_back(position);
}

TEST(ReportProgress, CountsAboveTwoGibibytesKeepRising) {
    constexpr std::int64_t kTotal = std::int64_t{5} << 30;  // a 5 GiB stream
    ResetProgress();
    positions().clear();
    for (std::int64_t done = 1; done <= kTotal; done += kTotal / 1000)
        ASSERT_EQ(ReportProgress(done, static_cast<double>(kTotal), recordPosition), 1);
    ASSERT_EQ(ReportProgress(kTotal, static_cast<double>(kTotal), recordPosition), 1);
    EXPECT_EQ(Progress().done, kTotal);
    ASSERT_FALSE(positions().empty());
    for (std::size_t i = 1; i < positions().size(); ++i)
        ASSERT_GT(positions()[i], positions()[i - 1]) << "position " << i;
    EXPECT_GE(positions().back(), 99);
    EXPECT_LE(positions().back(), 100);
}

}  // namespace
}  // namespace transform
