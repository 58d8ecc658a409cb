// From user mode to the emulated player: the setup API finds the driver's interface, CreateFileA
// opens its pipes, commands go out as command blocks and data comes back through ReadFile, with
// the kernel stand-in booted from a system root holding a real player folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/machine.h"
#include "platform/user/device_notify.h"
#include "platform/user/devices.h"
#include "platform/user/messages.h"
#include "player/machine.h"
#include "tests/driver/player_machine_fixture.h"

namespace {

using namespace tavro_test;

class EndToEnd : public PlayerMachineTest {};

TEST_F(EndToEnd, WithoutAnInstalledInfNoPlayerIsFound) {
    std::filesystem::remove(root_ / "windows" / "inf" / "Velloc.inf");
    boot();
    EXPECT_TRUE(findInterfacePath().empty());
}

TEST_F(EndToEnd, StatusCommandDeliversThePlayersStatusBlockAndDirectory) {
    copyToFlash(pattern(3000), "SONG.MP3");
    boot();
    const std::string path = findInterfacePath();
    ASSERT_FALSE(path.empty());
    HANDLE in = openDevice(path, "\\PIPE00");
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(sendCommand(in, 9, 0, 15));
    std::vector<std::uint8_t> reply(1024);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(in, reply.data(), 512, &read, nullptr));
    ASSERT_EQ(read, 512u);
    ASSERT_TRUE(ReadFile(in, reply.data() + 512, 512, &read, nullptr));
    ASSERT_EQ(read, 512u);
    EXPECT_TRUE(CloseHandle(in));
    EXPECT_EQ(reply, directReply(9, 0, 15, 1024));
    // The block counts the one file (big-endian), and the directory sector names it.
    EXPECT_EQ(reply[16] << 24 | reply[17] << 16 | reply[18] << 8 | reply[19], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data() + 512), 4), "SONG");
}

TEST_F(EndToEnd, ReadingAFileGivesItsBytesIn64KiBPieces) {
    const auto file = pattern(100000);
    copyToFlash(file, "LONG.MP3");
    boot();
    const std::string path = findInterfacePath();
    ASSERT_FALSE(path.empty());
    HANDLE in = openDevice(path, "\\PIPE00");
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(sendCommand(in, 9, 1, 8));
    std::vector<std::uint8_t> piece(65536);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(in, piece.data(), 65536, &read, nullptr));
    ASSERT_EQ(read, 65536u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), file.begin()));
    // The rest, asked for rounded up to whole sectors.
    const DWORD rest = (100000 - 65536 + 511) / 512 * 512;
    ASSERT_TRUE(ReadFile(in, piece.data(), rest, &read, nullptr));
    ASSERT_GE(read, 100000u - 65536u);
    EXPECT_TRUE(std::equal(file.begin() + 65536, file.end(), piece.begin()));
    EXPECT_TRUE(CloseHandle(in));
}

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
    HANDLE handle = openDevice(path, param.suffix);
    if (param.code == 0) {
        EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), param.expectedError);
    } else {
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        std::vector<std::uint8_t> buffer(64, 0);
        DWORD returned = 7;
        EXPECT_FALSE(DeviceIoControl(handle, param.code, param.inLength ? buffer.data() : nullptr,
                                     param.inLength, param.outLength ? buffer.data() : nullptr,
                                     param.outLength, &returned, nullptr));
        EXPECT_EQ(GetLastError(), param.expectedError);
        EXPECT_EQ(returned, 0u);
        // The same handle still carries a good command.
        EXPECT_TRUE(sendCommand(handle, 9, 0, 15));
        EXPECT_TRUE(CloseHandle(handle));
    }
}

INSTANTIATE_TEST_SUITE_P(
    UserMode, BadRequests,
    ::testing::Values(
        BadRequestCase{"PipeNameWithoutDigits", "\\PIPE", 0, 0, 0,
                       platform::user::device_errors::noSystemResources},
        BadRequestCase{"Pipe10", "\\PIPE10", 0, 0, 0,
                       platform::user::device_errors::noSystemResources},
        BadRequestCase{"CommandWithoutBuffer", "\\PIPE00", 0x22000C, 0, 0, ERROR_INVALID_PARAMETER},
        BadRequestCase{"ShortCommandBlock", "", 0x22000C, 12, 12, ERROR_INVALID_PARAMETER},
        BadRequestCase{"DescriptorIntoSmallBuffer", "", 0x220000, 0, 16,
                       platform::user::device_errors::insufficientBuffer},
        BadRequestCase{"UnknownCode", "\\PIPE00", 0x220018, 20, 20, ERROR_INVALID_PARAMETER}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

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
    platform::kernel::rescanMachine();
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, window, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_REMOVE));
    EXPECT_EQ(message.wParam, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_TRUE(findInterfacePath().empty());

    player::attachPlayer(root_, "player2", player::PlayerSettings{}, 4);
    platform::kernel::rescanMachine();
    ASSERT_TRUE(PeekMessageA(&message, window, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_REMOVE));
    EXPECT_EQ(message.wParam, DBT_DEVICEARRIVAL);
    EXPECT_FALSE(findInterfacePath().empty());
    EXPECT_TRUE(UnregisterDeviceNotification(notification));
    DestroyWindow(window);
}

}  // namespace
