// From user mode to the emulated player: the setup API finds the driver's interface, CreateFileA
// opens its pipes, commands go out as command blocks and data comes back through ReadFile, with
// the kernel stand-in booted from a system root holding a real player folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/verifier_report.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "platform/user/device_notify.h"
#include "platform/user/devices.h"
#include "platform/user/messages.h"
#include "platform/user/setupapi.h"
#include "tests/support/temp_folder.h"
#include "usb/player_descriptors.h"
#include "usb/requests.h"

namespace {

// {CB519FA1-E908-11D2-AADD-0060673487B7}
constexpr GUID playerInterface = {
    0xCB519FA1, 0xE908, 0x11D2, {0xAA, 0xDD, 0x00, 0x60, 0x67, 0x34, 0x87, 0xB7}};
constexpr DWORD sendCommandCode = 0x22000C;

std::vector<std::uint8_t> pattern(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

std::string findInterfacePath() {
    HDEVINFO set = SetupDiGetClassDevsA(&playerInterface, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return {};
    std::string path;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &playerInterface, 0, &data)) {
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
        std::vector<char> storage(required);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        detail->cbSize = detailRecordSize32;
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr))
            path = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

// Opens the interface path followed by a suffix ("\\PIPE00", or nothing for the device itself).
HANDLE openDevice(const std::string& path, const std::string& suffix) {
    return CreateFileA((path + suffix).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        platform::kernel::clearVerifierViolations();
        std::filesystem::create_directories(root_ / "windows" / "inf");
        std::filesystem::copy_file(
            std::filesystem::path(TAVRO_SOURCE_DIR) / "driver" / "Velloc.inf",
            root_ / "windows" / "inf" / "Velloc.inf");
        platform::machine::attachPlayer(root_, "player1", player::PlayerSettings{}, 4);
        folder_ = platform::machine::existingPlayerFolder(root_, "player1");
    }

    void TearDown() override {
        platform::machine::shutDownMachine();
        for (const auto& violation : platform::kernel::verifierViolations())
            ADD_FAILURE() << "verifier: " << violation;
        platform::kernel::clearVerifierViolations();
    }

    void boot() { platform::machine::bootMachineFrom(root_); }

    void copyToFlash(const std::vector<std::uint8_t>& bytes, const std::string& name) {
        const auto source = root_ / "source.bin";
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        const std::string command = "mcopy -i '" + (folder_ / "flash.img").string() + "' '" +
                                    source.string() + "' ::" + name;
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // Sends a command the way the main program does: a 20-byte block whose data and length
    // addresses point at variables of the sender, with a data length of 0.
    static BOOL sendCommand(HANDLE handle, std::uint8_t request, std::uint16_t value,
                            std::uint16_t index) {
        std::uint32_t variable = 0;
        std::uint32_t length = 0;
        platform::user::UserAddress dataAddress(&variable, sizeof variable);
        platform::user::UserAddress lengthAddress(&length, sizeof length);
        std::uint8_t block[20]{};
        block[0] = request;
        std::memcpy(block + 2, &value, 2);
        std::memcpy(block + 4, &index, 2);
        const std::uint32_t data = dataAddress.value();
        const std::uint32_t count = lengthAddress.value();
        std::memcpy(block + 8, &data, 4);
        std::memcpy(block + 12, &count, 4);
        DWORD returned = 0;
        return DeviceIoControl(handle, sendCommandCode, block, 20, block, 20, &returned, nullptr);
    }

    // What the player itself answers to a command, read straight from its USB side.
    std::vector<std::uint8_t> directReply(std::uint8_t request, std::uint16_t value,
                                          std::uint16_t index, std::size_t length) {
        auto device = platform::machine::openPlayer(folder_);
        device->control({usb::request_type::kStandardDeviceOut, usb::request::setConfiguration,
                         usb::player_descriptors::kConfigurationValue, 0, 0},
                        {});
        EXPECT_EQ(
            device->control({usb::request_type::kVendorInterfaceOut, request, value, index, 0}, {})
                .status,
            usb::UsbStatus::ok);
        std::vector<std::uint8_t> bytes(length);
        std::size_t done = 0;
        while (done < length) {
            const auto result =
                device->bulkIn(usb::player_descriptors::kEndpointIn,
                               std::span<std::uint8_t>(bytes.data() + done, length - done));
            done += result.transferred;
            if (result.status != usb::UsbStatus::ok || result.transferred == 0)
                break;
        }
        bytes.resize(done);
        return bytes;
    }

    tests::TempFolder temp_{"tavro-e2e"};
    std::filesystem::path root_ = temp_.path();
    std::filesystem::path folder_;
};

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
    platform::machine::rescanMachine();
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, window, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_REMOVE));
    EXPECT_EQ(message.wParam, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_TRUE(findInterfacePath().empty());

    platform::machine::attachPlayer(root_, "player2", player::PlayerSettings{}, 4);
    platform::machine::rescanMachine();
    ASSERT_TRUE(PeekMessageA(&message, window, WM_DEVICECHANGE, WM_DEVICECHANGE, PM_REMOVE));
    EXPECT_EQ(message.wParam, DBT_DEVICEARRIVAL);
    EXPECT_FALSE(findInterfacePath().empty());
    EXPECT_TRUE(UnregisterDeviceNotification(notification));
    DestroyWindow(window);
}

}  // namespace
