// Device handles shared between threads: a handle closed on one thread while another thread is
// inside ReadFile, WriteFile or DeviceIoControl with it, as the wait window's removal handling
// closes the pipe of a running upload.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/user/devices.h"
#include "platform/user/messages.h"
#include "tests/driver/player_machine_fixture.h"

namespace {

using namespace tavro_test;
using platform::user::device_errors::operationAborted;

class HandleThreads : public PlayerMachineTest {};

enum class Operation { read, write, control };

struct RaceCase {
    const char* name;
    const char* pipe;
    Operation operation;
};

class CloseRace : public HandleThreads, public ::testing::WithParamInterface<RaceCase> {};

// One round of the operation on the handle; false with the error once a call fails.
bool runOnce(HANDLE handle, Operation operation, DWORD* error) {
    std::vector<std::uint8_t> buffer(1024, 0x5A);
    DWORD count = 0;
    BOOL done = FALSE;
    switch (operation) {
        case Operation::read:
            done =
                sendStatusCommand(handle) && ReadFile(handle, buffer.data(), 1024, &count, nullptr);
            break;
        case Operation::write:
            done = WriteFile(handle, buffer.data(), 1024, &count, nullptr);
            break;
        case Operation::control:
            done = sendStatusCommand(handle);
            break;
    }
    if (done == FALSE)
        *error = GetLastError();
    return done != FALSE;
}

TEST_P(CloseRace, CloseOnAnotherThreadEndsTheUserWithAnErrorAndFreesNothingUnderIt) {
    boot();
    const std::string path = findInterfacePath();
    ASSERT_FALSE(path.empty());
    std::mt19937 random(7);
    constexpr int rounds = 150;
    for (int round = 0; round < rounds; ++round) {
        HANDLE handle = openDevice(path, GetParam().pipe);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
        std::atomic<int> calls{0};
        DWORD error = 0;
        std::thread user([&] {
            started = true;
            while (runOnce(handle, GetParam().operation, &error))
                ++calls;
            ended = true;
        });
        // The close follows a chosen number of whole calls, so that it lands before the first
        // call and in the middle of later ones.
        const int callsBeforeClose = std::uniform_int_distribution<int>(0, 3)(random);
        while (!started || (calls < callsBeforeClose && !ended))
            std::this_thread::yield();
        EXPECT_TRUE(CloseHandle(handle));
        user.join();
        // Either the handle was gone before the call looked it up, or the call was in flight.
        EXPECT_TRUE(error == ERROR_INVALID_HANDLE || error == operationAborted)
            << "round " << round << " after " << calls.load() << " calls: error " << error;
        EXPECT_EQ(platform::user::openHandleCount(), 0);
    }
    // The driver saw every close: the device still opens and answers.
    HANDLE in = openDevice(path, "\\PIPE00");
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(sendStatusCommand(in));
    std::vector<std::uint8_t> reply(1024);
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(in, reply.data(), 1024, &read, nullptr));
    EXPECT_EQ(read, 1024u);
    EXPECT_TRUE(CloseHandle(in));
}

INSTANTIATE_TEST_SUITE_P(Handles, CloseRace,
                         ::testing::Values(RaceCase{"ReadFile", "\\PIPE00", Operation::read},
                                           RaceCase{"WriteFile", "\\PIPE01", Operation::write},
                                           RaceCase{"DeviceIoControl", "", Operation::control}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(HandleThreads, ReadInFlightWhenItsHandleClosesFailsAsAborted) {
    putLongFile();
    const auto player = bootHoldingReadsAfter(2 * sectorBytes);
    const std::string path = findInterfacePath();
    ASSERT_FALSE(path.empty());
    HANDLE in = openDevice(path, "\\PIPE00");
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(sendCommand(in, flashRequest, 1, CommandIndex::readFile));
    ReadInFlight reading(in);
    // The close lands while the read waits on the player, which then sends the rest: the read
    // ends well in the driver, but its caller let go of the handle.
    ASSERT_TRUE(player->waitUntilHolding());
    EXPECT_TRUE(CloseHandle(in));
    player->release();
    reading.join();
    EXPECT_FALSE(reading.result);
    EXPECT_EQ(reading.error, operationAborted);
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(in, nullptr, 0, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(platform::user::openHandleCount(), 0);
}

}  // namespace
