#include "tests/driver/player_machine_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/kernel/machine.h"
#include "platform/kernel/verifier_report.h"
#include "player/machine.h"

namespace tavro_test {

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

HANDLE openDevice(const std::string& path, const std::string& suffix) {
    return CreateFileA((path + suffix).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

BOOL sendCommand(HANDLE handle, std::uint8_t request, std::uint16_t value, std::uint16_t index) {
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

void PlayerMachineTest::SetUp() {
    platform::kernel::clearVerifierViolations();
    root_ = std::filesystem::temp_directory_path() /
            ("tavro-e2e-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "windows" / "inf");
    std::filesystem::copy_file(std::filesystem::path(TAVRO_SOURCE_DIR) / "driver" / "Velloc.inf",
                               root_ / "windows" / "inf" / "Velloc.inf");
    player::attachPlayer(root_, "player1", player::PlayerSettings{}, 4);
    folder_ = player::existingPlayerFolder(root_, "player1");
}

void PlayerMachineTest::TearDown() {
    platform::kernel::shutDownMachine();
    for (const auto& violation : platform::kernel::verifierViolations())
        ADD_FAILURE() << "verifier: " << violation;
    platform::kernel::clearVerifierViolations();
    std::filesystem::remove_all(root_);
}

void PlayerMachineTest::boot() {
    platform::kernel::bootMachineFrom(root_);
}

void PlayerMachineTest::copyToFlash(const std::vector<std::uint8_t>& bytes,
                                    const std::string& name) {
    const auto source = root_ / "source.bin";
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const std::string command =
        "mcopy -i '" + (folder_ / "flash.img").string() + "' '" + source.string() + "' ::" + name;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove(source);
}

void PlayerMachineTest::setBusSpeed(std::uint64_t bytesPerSecond) {
    auto settings = player::loadPlayerSettings(folder_).value_or(player::PlayerSettings{});
    settings.busBytesPerSecond = bytesPerSecond;
    player::savePlayerSettings(folder_, settings);
}

std::vector<std::uint8_t> PlayerMachineTest::directReply(std::uint8_t request, std::uint16_t value,
                                                         std::uint16_t index, std::size_t length) {
    auto device = player::openPlayer(folder_);
    device->control({0x00, 9, 1, 0, 0}, {});
    EXPECT_EQ(device->control({0x41, request, value, index, 0}, {}).status, player::UsbStatus::ok);
    std::vector<std::uint8_t> bytes(length);
    std::size_t done = 0;
    while (done < length) {
        const auto result =
            device->bulkIn(0x81, std::span<std::uint8_t>(bytes.data() + done, length - done));
        done += result.transferred;
        if (result.status != player::UsbStatus::ok || result.transferred == 0)
            break;
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace tavro_test
