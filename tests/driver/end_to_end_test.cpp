// From user mode to the emulated player: the setup API finds the driver's interface, CreateFileA
// opens its pipes, commands go out as command blocks and data comes back through ReadFile, with
// the kernel stand-in booted from a system root holding a real player folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "platform/user/device_notify.h"
#include "platform/user/devices.h"
#include "platform/user/messages.h"
#include "tests/driver/player_machine_fixture.h"
#include "tests/support/command.h"
#include "usb/player_descriptors.h"
#include "usb/requests.h"

namespace {

using namespace tavro_test;

// Each test prepares the system root first and then calls boot(), so files copied to flash or
// removed from the root are in place when the machine starts.
class EndToEnd : public PlayerMachineTest {};

TEST_F(EndToEnd, WithoutAnInstalledInfNoPlayerIsFound) {
    // With the INF gone before boot, no driver binds to the player and the interface lookup comes
    // back empty.
    std::filesystem::remove(root_ / "windows" / "inf" / "Velloc.inf");
    boot();
    EXPECT_TRUE(findInterfacePath().empty());
}

TEST_F(EndToEnd, StatusCommandDeliversThePlayersStatusBlockAndDirectory) {
    copyToFlash(pattern(3000), "SONG.MP3");
    boot();
    const std::string path = findInterfacePath();
    ASSERT_FALSE(path.empty());
    OpenHandle in{openDevice(path, "\\PIPE00")};
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(sendStatusCommand(in));
    std::vector<std::uint8_t> reply(1024);
    DWORD read = 0;
    // The reply is read one sector at a time: the status block first, then the directory sector.
    // The two together must match the player's direct reply of 1024 bytes.
    ASSERT_TRUE(ReadFile(in, reply.data(), sectorBytes, &read, nullptr));
    ASSERT_EQ(read, sectorBytes);
    ASSERT_TRUE(ReadFile(in, reply.data() + sectorBytes, sectorBytes, &read, nullptr));
    ASSERT_EQ(read, sectorBytes);
    EXPECT_TRUE(in.close());
    EXPECT_EQ(reply,
              directReply(protocol::kStatusRequest, 0, CommandIndex::statusAndDirectory, 1024));
    // The block counts the one file (big-endian), and the directory sector names it.
    EXPECT_EQ(reply[16] << 24 | reply[17] << 16 | reply[18] << 8 | reply[19], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + sectorBytes), 4), "SONG");
}

TEST_F(EndToEnd, ReadingAFileGivesItsBytesIn64KiBPieces) {
    const auto file = pattern(100000);
    copyToFlash(file, "LONG.MP3");
    // Computed before boot, this is what the player sends for the command when asked directly. The
    // second read must return exactly its length minus the first 65536 bytes.
    const auto sent = directReply(flashRequest, 1, CommandIndex::readFile, 2 * 65536);
    boot();
    const std::string path = findInterfacePath();
    ASSERT_FALSE(path.empty());
    OpenHandle in{openDevice(path, "\\PIPE00")};
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(sendCommand(in, flashRequest, 1, CommandIndex::readFile));
    std::vector<std::uint8_t> piece(65536);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(in, piece.data(), 65536, &read, nullptr));
    ASSERT_EQ(read, 65536u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), file.begin()));
    // The rest, asked for rounded up to whole sectors.
    const DWORD rest = (100000 - 65536 + sectorBytes - 1) / sectorBytes * sectorBytes;
    ASSERT_TRUE(ReadFile(in, piece.data(), rest, &read, nullptr));
    ASSERT_EQ(read, sent.size() - 65536u);
    // Only the file's own 34464 bytes are compared; the padding after the end of the file is not
    // checked.
    EXPECT_TRUE(std::equal(file.begin() + 65536, file.end(), piece.begin()));
    EXPECT_TRUE(in.close());
}

// Runs an mtools command on the player's flash image; its output, or nothing when it failed.
std::optional<std::string> mtools(const std::filesystem::path& image, const std::string& command) {
    // The image path is quoted and stderr is discarded, so only the command's standard output is
    // captured.
    tests::CommandResult ran =
        tests::runCommand(command + " -i " + tests::quoted(image) + " 2>/dev/null");
    // A nonzero exit status gives nullopt, which the tests take to mean the file is absent.
    if (ran.status != 0)
        return std::nullopt;
    return std::move(ran.output);
}

// The StatusPackets of a delete or format until the last (100 done, 0xFF ended).
std::vector<std::uint8_t> statusPackets(HANDLE in) {
    // Reads 64-byte packets and records each one's first byte. It stops after a failed or short
    // read, or after the code 100 or 0xFF, which is kept in the list.
    std::vector<std::uint8_t> codes;
    for (;;) {
        std::uint8_t packet[64] = {};
        DWORD read = 0;
        if (!ReadFile(in, packet, sizeof packet, &read, nullptr) || read != sizeof packet)
            return codes;
        codes.push_back(packet[0]);
        if (packet[0] == 100 || packet[0] == 0xFF)
            return codes;
    }
}

TEST_F(EndToEnd, WriteDeleteAndFormatGoThroughTheDriverWithExactCounts) {
    copyToFlash(pattern(700), "OLD.MP3");
    boot();
    const std::string path = findInterfacePath();
    ASSERT_FALSE(path.empty());
    OpenHandle in{openDevice(path, "\\PIPE00")};
    OpenHandle out{openDevice(path, "\\PIPE01")};
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    const auto image = folder_ / "flash.img";

    // Write: the command with the sector count, the data in 512-byte requests, the entry.
    const auto content = pattern(3000);
    // For example, 3000 bytes need (3000 + 511) / 512 = 6 sectors, and that count goes in the
    // command's value field.
    const auto sectors = static_cast<std::uint16_t>((3000 + sectorBytes - 1) / sectorBytes);
    ASSERT_TRUE(sendCommand(out, flashRequest, sectors, CommandIndex::writeFile));
    std::vector<std::uint8_t> padded = content;
    // The last sector is zero-filled up to 6 × 512 = 3072 bytes, so that every WriteFile is a
    // whole sector.
    padded.resize(sectors * sectorBytes, 0);
    for (std::uint16_t k = 0; k < sectors; ++k) {
        DWORD written = 0;
        ASSERT_TRUE(
            WriteFile(out, padded.data() + k * sectorBytes, sectorBytes, &written, nullptr));
        ASSERT_EQ(written, sectorBytes);
    }
    // The entry carries the real size of 3000 and goes out as the sector after the data.
    const auto entry = directorySector("NEW.MP3", 3000);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(out, entry.data(), sectorBytes, &written, nullptr));
    ASSERT_EQ(written, sectorBytes);
    // mtype prints the stored file. Matching the 3000 content bytes shows that the entry's size
    // cut off the 72 padding bytes.
    const auto stored = mtools(image, "mtype ::NEW.MP3");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(stored->begin(), stored->end()), content);

    // Delete the first file of the listing (OLD.MP3): one StatusPacket of 100.
    ASSERT_TRUE(sendCommand(in, flashRequest, 1, CommandIndex::deleteFile));
    EXPECT_EQ(statusPackets(in), std::vector<std::uint8_t>{100});
    EXPECT_FALSE(mtools(image, "mdir -b ::OLD.MP3").has_value());
    EXPECT_TRUE(mtools(image, "mdir -b ::NEW.MP3").has_value());

    // Format: progress that never falls back, ending at 100, and an empty, sound medium.
    ASSERT_TRUE(sendCommand(in, flashRequest, 0, CommandIndex::formatMedium));
    const auto progress = statusPackets(in);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_FALSE(mtools(image, "mdir -b ::NEW.MP3").has_value());
    // fsck.fat -n checks the image without changing it, and an exit status of 0 means it found no
    // errors.
    EXPECT_EQ(std::system(("fsck.fat -n '" + image.string() + "' >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(in.close());
    EXPECT_TRUE(out.close());
}

// A code of 0 marks a case that must fail at open time, so no control request is sent.
struct BadRequestCase {
    const char* name;
    const char* suffix;
    DWORD code;
    DWORD inLength;
    DWORD outLength;
    DWORD expectedError;
};

class BadRequests : public EndToEnd, public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(BadRequests, FailWithTheMappedErrorAndLeaveTheDriverWorking) {
    const auto& param = GetParam();
    boot();
    const std::string path = findInterfacePath();
    ASSERT_FALSE(path.empty());
    OpenHandle handle{openDevice(path, param.suffix)};
    // The open itself must fail, with the last error mapped from the driver's refusal.
    if (param.code == 0) {
        EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), param.expectedError);
    } else {
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        std::vector<std::uint8_t> buffer(64, 0);
        // returned starts at 7 so the test can see it reset to 0. The one 64-byte buffer serves as
        // both input and output.
        DWORD returned = 7;
        EXPECT_FALSE(DeviceIoControl(handle, param.code, param.inLength ? buffer.data() : nullptr,
                                     param.inLength, param.outLength ? buffer.data() : nullptr,
                                     param.outLength, &returned, nullptr));
        EXPECT_EQ(GetLastError(), param.expectedError);
        EXPECT_EQ(returned, 0u);
        // The same handle still carries a good command.
        EXPECT_TRUE(sendStatusCommand(handle));
        EXPECT_TRUE(handle.close());
    }
}

// The pipe names "\\PIPE" and "\\PIPE10" fail at open. The short block and the small descriptor
// buffer go through the device handle; the other cases use pipe 0.
INSTANTIATE_TEST_SUITE_P(
    UserMode, BadRequests,
    ::testing::Values(BadRequestCase{"PipeNameWithoutDigits", "\\PIPE", 0, 0, 0,
                                     platform::user::device_errors::noSystemResources},
                      BadRequestCase{"Pipe10", "\\PIPE10", 0, 0, 0,
                                     platform::user::device_errors::noSystemResources},
                      BadRequestCase{"CommandWithoutBuffer", "\\PIPE00", ioctlVendorRequest, 0, 0,
                                     ERROR_INVALID_PARAMETER},
                      BadRequestCase{"ShortCommandBlock", "", ioctlVendorRequest, 12, 12,
                                     ERROR_INVALID_PARAMETER},
                      BadRequestCase{"DescriptorIntoSmallBuffer", "", ioctlGetConfigDescriptor, 0,
                                     16, platform::user::device_errors::insufficientBuffer},
                      BadRequestCase{"UnknownCode", "\\PIPE00", ioctlUnassigned, 20, 20,
                                     ERROR_INVALID_PARAMETER}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Registers a window for the player interface class. It then checks that an unplug and a new
// player folder each post one device-change message and update what the setup API finds.
TEST_F(EndToEnd, UnplugAndPlugInReachWindowsAndTheSetupApi) {
    boot();
    ASSERT_FALSE(findInterfacePath().empty());
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "DeviceWatch";
    RegisterClassA(&windowClass);
    HWND window =
        CreateWindowExA(0, "DeviceWatch", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = playerInterface;
    HDEVNOTIFY notification =
        RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(notification, nullptr);

    player::markUnplugged(folder_);
    platform::machine::rescanMachine();
    MSG message{};
    // PM_REMOVE takes the removal message off the queue, so the later peek sees only the arrival.
    ASSERT_TRUE(PeekMessageA(&message, window, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_REMOVE));
    EXPECT_EQ(message.wParam, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_TRUE(findInterfacePath().empty());

    platform::machine::attachPlayer(root_, "player2", player::PlayerSettings{}, 4);
    platform::machine::rescanMachine();
    ASSERT_TRUE(PeekMessageA(&message, window, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_REMOVE));
    EXPECT_EQ(message.wParam, DBT_DEVICEARRIVAL);
    EXPECT_FALSE(findInterfacePath().empty());
    // The notification is unregistered before the window it posts to is destroyed.
    EXPECT_TRUE(UnregisterDeviceNotification(notification));
    DestroyWindow(window);
}

}  // namespace
