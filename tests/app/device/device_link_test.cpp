// The device link: command blocks, control codes, and commands through the real driver.
#include "app/device/device_link.h"
#include "app/device/message_texts.h"
#include "platform/kernel/machine.h"
#include "platform/user/devices.h"
#include "player/machine.h"
#include "tests/app/device/device_fixture.h"

namespace device::test {
namespace {

// With the SMC card's medium code, file position 2 and the delete index, the test expects a
// 20-byte block whose request byte is 10, value 2, index 1 and direction 0, and whose two
// addresses read back unchanged.
TEST(CommandBlockLayout, DeleteOfTheSecondFileOnTheSmcCard) {
    const CommandBlock block(mediumCodeOf(kSmc), 2,
                             static_cast<std::uint16_t>(CommandIndex::deleteFile), 0x1234'5678,
                             0x9ABC'DEF0);
    const auto& bytes = block.bytes();
    EXPECT_EQ(bytes.size(), 20u);
    EXPECT_EQ(block.request(), 10);
    EXPECT_EQ(block.value(), 2);
    EXPECT_EQ(block.index(), 1);
    EXPECT_EQ(block.direction(), 0);
    EXPECT_EQ(block.dataAddress(), 0x1234'5678u);
    EXPECT_EQ(block.lengthAddress(), 0x9ABC'DEF0u);
    // Little-endian fields, zero reserved bytes.
    EXPECT_EQ(bytes[2], 2);
    EXPECT_EQ(bytes[3], 0);
    // The data address starts at byte 8, low byte first, so 0x12345678 puts 0x78 there.
    EXPECT_EQ(bytes[8], 0x78);
    // The length address ends at byte 15, so the top byte of 0x9ABCDEF0, 0x9A, lands there.
    EXPECT_EQ(bytes[15], 0x9A);
    for (std::size_t reserved : {1u, 6u, 7u, 17u, 18u, 19u})
        EXPECT_EQ(bytes[reserved], 0) << reserved;
}

TEST(CommandBlockLayout, TheWriteCommandCountsWholeSectors) {
    // Together these three lines fix the sector at 512 bytes: 1025 bytes round up to 1536, three
    // sectors, 1024 is exactly two, and an empty write counts none.
    EXPECT_EQ(roundUpToSector(1025) / kSectorBytes, 3u);
    EXPECT_EQ(roundUpToSector(1024) / kSectorBytes, 2u);
    EXPECT_EQ(roundUpToSector(0) / kSectorBytes, 0u);
}

TEST(ControlCodes, FollowTheRequestByte) {
    // 0x22 and 0x11 get codes of their own, while 9 and 11 share 0x22000C.
    EXPECT_EQ(controlCodeFor(0x22), 0x220010u);
    EXPECT_EQ(controlCodeFor(0x11), 0x220014u);
    EXPECT_EQ(controlCodeFor(9), 0x22000Cu);
    EXPECT_EQ(controlCodeFor(11), 0x22000Cu);
}

class Link : public DeviceTest {};

TEST_F(Link, WithoutAPlayerNoPipeOpensAndCommandsSayFailedToOpen) {
    boot();
    // The player is unplugged after the boot, and the rescan lets the booted machine see it gone.
    player::markUnplugged(folder_);
    platform::kernel::rescanMachine();
    DeviceLink link;
    // Opening the pipe fails without a box; the two sends below show one kFailedToOpen each, even
    // the one given an invalid handle.
    EXPECT_EQ(link.openPipe(PipeSlot::in), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(link.sendCommand(kStatusRequest, 0, 15));
    EXPECT_FALSE(link.sendCommandOnHandle(INVALID_HANDLE_VALUE, kStatusRequest, 0, 15));
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{text::kFailedToOpen, text::kFailedToOpen}));
}

TEST_F(Link, OpensThePipesByNameAndSendsCommands) {
    boot();
    DeviceLink link;
    // The three pipe slots name PIPE00 to PIPE02, and the device path opened for the in pipe ends
    // in its name.
    EXPECT_STREQ(link.pipeName(PipeSlot::in), "PIPE00");
    EXPECT_STREQ(link.pipeName(PipeSlot::out), "PIPE01");
    EXPECT_STREQ(link.pipeName(PipeSlot::third), "PIPE02");
    OwnedHandle in(link.openPipe(PipeSlot::in));
    ASSERT_TRUE(in.valid());
    EXPECT_TRUE(std::string(link.devicePath()).ends_with("\\PIPE00"));
    // The status command on a handle of its own, while the caller holds one.
    EXPECT_TRUE(link.sendCommand(kStatusRequest, 0, 15));
    // The status command's reply is read from the in pipe as one 512-byte block, whose medium
    // field names the flash.
    std::array<std::uint8_t, 512> block{};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(in.get(), block.data(), 512, &got, nullptr));
    EXPECT_EQ(got, 512u);
    EXPECT_EQ(parseStatusBlock(block).medium, static_cast<std::uint32_t>(kFlash));
    // Close-all-pipes goes to the driver's abort code on the caller's handle.
    EXPECT_TRUE(link.sendCommandOnHandle(in.get(), kRequestClosePipes, 0, 0));
    EXPECT_TRUE(boxTexts().empty());
}

TEST_F(Link, AControlRequestThatFailsOnAHandleSaysSo) {
    boot();
    const auto path = writePcFile("plain.bin", patternBytes(4, 1));
    // A handle to an ordinary PC file takes the place of a pipe, so the control request itself
    // fails and the box is kIoctlFailed, not kFailedToOpen.
    OwnedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.valid());
    DeviceLink link;
    EXPECT_FALSE(link.sendCommandOnHandle(file.get(), kStatusRequest, 0, 15));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kIoctlFailed});
}

TEST_F(Link, AFailedCommandAsksToConnectTheCard) {
    boot();
    // With every command failing, the failure shows as the box asking to connect the card rather
    // than as kFailedToOpen.
    setFaults({.failAllCommands = true});
    DeviceLink link;
    EXPECT_FALSE(link.sendCommand(kStatusRequest, 0, 15));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{text::kIoctlFailedConnectCard});
}

}  // namespace
}  // namespace device::test
