// Bulk transfers that the player does not finish: a read that asks for more than the player has
// ends with an error after the bus timeout, and an abort or cancel ends a read that waits on the
// player with the packets that arrived instead of waiting for the whole request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user/devices.h"
#include "platform/user/messages.h"
#include "tests/driver/player_machine_fixture.h"

namespace {

using namespace tavro_test;
using platform::user::device_errors::semTimeout;

class TransferLimits : public PlayerMachineTest {};

TEST_F(TransferLimits, ReadPastTheEndOfAFileFailsWithATimeoutAndKeepsTheBytesItGot) {
    const auto file = pattern(1000);
    copyToFlash(file, "SHORT.MP3");
    const auto expected = directReply(flashRequest, 1, CommandIndex::readFile, 65536);
    ASSERT_GE(expected.size(), file.size());
    ASSERT_LT(expected.size(), 65536u);
    boot();
    const std::string path = findInterfacePath();
    ASSERT_FALSE(path.empty());
    OpenHandle in{openDevice(path, "\\PIPE00")};
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    for (const DWORD asked : {DWORD{65536}, sectorBytes}) {
        SCOPED_TRACE(asked);
        ASSERT_TRUE(sendCommand(in, flashRequest, 1, CommandIndex::readFile));
        std::vector<std::uint8_t> buffer(65536);
        DWORD read = 0;
        if (asked == sectorBytes) {
            // A single-packet read after the whole file was taken.
            ASSERT_TRUE(
                ReadFile(in, buffer.data(), static_cast<DWORD>(expected.size()), &read, nullptr));
            ASSERT_EQ(read, expected.size());
        }
        EXPECT_FALSE(ReadFile(in, buffer.data(), asked, &read, nullptr));
        EXPECT_EQ(GetLastError(), semTimeout);
        if (asked == 65536) {
            EXPECT_EQ(read, expected.size());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
        } else {
            EXPECT_EQ(read, 0u);
        }
    }
    // The pipe works on after the timeouts.
    ASSERT_TRUE(sendCommand(in, flashRequest, 1, CommandIndex::readFile));
    std::vector<std::uint8_t> again(expected.size());
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(in, again.data(), static_cast<DWORD>(again.size()), &read, nullptr));
    EXPECT_EQ(again, expected);
    EXPECT_TRUE(in.close());
}

struct CutCase {
    const char* name;
    DWORD code;
};

class CutShort : public TransferLimits, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutShort, EndsAWaiting64KiBReadWithThePacketsThatArrived) {
    const auto file = putLongFile();
    constexpr DWORD arrived = 4 * sectorBytes;
    const auto player = bootHoldingReadsAfter(arrived);
    const std::string path = findInterfacePath();
    ASSERT_FALSE(path.empty());
    OpenHandle in{openDevice(path, "\\PIPE00")};
    OpenHandle control{openDevice(path, "")};
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(sendCommand(in, flashRequest, 1, CommandIndex::readFile));
    ReadInFlight reading(in);
    ASSERT_TRUE(player->waitUntilHolding());
    DWORD returned = 0;
    EXPECT_TRUE(
        DeviceIoControl(control, GetParam().code, nullptr, 0, nullptr, 0, &returned, nullptr));
    reading.join();
    // The read ends with what arrived: the file's beginning.
    ASSERT_EQ(reading.read, arrived);
    EXPECT_TRUE(std::equal(reading.buffer.begin(), reading.buffer.begin() + arrived, file.begin()));
    EXPECT_TRUE(in.close());
    EXPECT_TRUE(control.close());
}

INSTANTIATE_TEST_SUITE_P(Requests, CutShort,
                         ::testing::Values(CutCase{"AbortPipes", ioctlAbortPipes},
                                           CutCase{"CancelTransfer", ioctlCancelTransfer}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
