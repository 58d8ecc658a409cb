// A player unplugged and plugged back in while a program still holds a handle of the removed
// instance: the player must be found and used again, before and after that handle is closed.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "platform/user/devices.h"
#include "platform/user/messages.h"
#include "tests/driver/player_machine_fixture.h"

namespace {

using namespace tavro_test;

class Replug : public PlayerMachineTest {
protected:
    // The status block and first directory sector through a fresh handle of the present player.
    std::vector<std::uint8_t> statusThroughTheDriver() {
        const std::string path = findInterfacePath();
        if (path.empty())
            return {};
        OpenHandle in{openDevice(path, "\\PIPE00")};
        if (in == INVALID_HANDLE_VALUE)
            return {};
        std::vector<std::uint8_t> reply(1024);
        DWORD read = 0;
        if (!sendStatusCommand(in) || !ReadFile(in, reply.data(), 1024, &read, nullptr))
            read = 0;
        in.close();
        reply.resize(read);
        return reply;
    }
};

TEST_F(Replug, PlayerPluggedBackWithAHandleOfItsOldInstanceOpenIsFoundAndWorks) {
    copyToFlash(pattern(3000), "SONG.MP3");
    boot();
    const std::string path = findInterfacePath();
    ASSERT_FALSE(path.empty());
    OpenHandle old{openDevice(path, "\\PIPE00")};
    ASSERT_NE(old, INVALID_HANDLE_VALUE);

    player::markUnplugged(folder_);
    platform::machine::rescanMachine();
    EXPECT_TRUE(findInterfacePath().empty());
    player::markPluggedIn(folder_);
    platform::machine::rescanMachine();

    const auto expected =
        directReply(protocol::kStatusRequest, 0, CommandIndex::statusAndDirectory, 1024);
    ASSERT_EQ(expected.size(), 1024u);
    EXPECT_EQ(findInterfacePath(), path);
    EXPECT_EQ(statusThroughTheDriver(), expected);
    // The old handle belongs to the removed instance: its requests fail, its close succeeds.
    std::vector<std::uint8_t> buffer(sectorBytes);
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(old, buffer.data(), sectorBytes, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(old.close());
    // Closing it ends the removed instance and leaves the new one alone.
    EXPECT_EQ(findInterfacePath(), path);
    EXPECT_EQ(statusThroughTheDriver(), expected);
}

TEST_F(Replug, PlayerBackBeforeTheMachineLookedAgainIsPluggedInAnew) {
    boot();
    ASSERT_EQ(statusThroughTheDriver().size(), 1024u);
    // Out and back in between two looks of the machine, with a request in between that meets
    // the player away: that instance has seen its removal for good.
    player::markUnplugged(folder_);
    EXPECT_TRUE(statusThroughTheDriver().empty());
    player::markPluggedIn(folder_);
    platform::machine::rescanMachine();
    EXPECT_EQ(statusThroughTheDriver().size(), 1024u);
}

TEST_F(Replug, RepeatedReplugsWithHandlesLeftOpenAlwaysLeaveThePlayerDiscoverable) {
    boot();
    std::deque<OpenHandle> leftOpen;
    for (int round = 0; round < 4; ++round) {
        const std::string path = findInterfacePath();
        ASSERT_FALSE(path.empty()) << "round " << round;
        leftOpen.emplace_back(openDevice(path, ""));
        ASSERT_NE(leftOpen.back(), INVALID_HANDLE_VALUE);
        player::markUnplugged(folder_);
        platform::machine::rescanMachine();
        player::markPluggedIn(folder_);
        platform::machine::rescanMachine();
        // Closing the handle of the instance before the last must not hide the present one.
        if (leftOpen.size() > 1) {
            EXPECT_TRUE(leftOpen.front().close());
            leftOpen.pop_front();
        }
        EXPECT_EQ(statusThroughTheDriver().size(), 1024u) << "round " << round;
    }
    for (OpenHandle& handle : leftOpen)
        EXPECT_TRUE(handle.close());
    EXPECT_EQ(statusThroughTheDriver().size(), 1024u);
    EXPECT_EQ(platform::user::openHandleCount(), 0);
}

}  // namespace
