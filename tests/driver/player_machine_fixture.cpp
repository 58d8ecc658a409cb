/*
 * Helpers and the fixture for tests that go from user mode through the driver to an emulated
 * player. SetUp installs the driver INF into a temporary system root and attaches one player, and
 * a test then boots the machine with boot() or bootHoldingReadsAfter(). Tests reach the driver by
 * opening the interface path plus a pipe suffix, and send commands as 20-byte vendor-request
 * blocks through DeviceIoControl. copyToFlash puts files into the player's flash image with mcopy,
 * and directReply asks the player over its own USB side, bypassing the driver, for a reply a test
 * can compare against. TearDown shuts the machine down and turns each verifier violation into a
 * failure.
 */
#include "tests/driver/player_machine_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/kernel/verifier_report.h"
#include "platform/machine/machine.h"
#include "platform/machine/player_folders.h"
#include "platform/machine/player_settings.h"
#include "platform/user/messages.h"
#include "player/player_folder.h"
#include "tests/support/driver_machine.h"
#include "tests/support/interface_path.h"

namespace tavro_test {

std::vector<std::uint8_t> pattern(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

std::string findInterfacePath() {
    return firstInterfacePath(playerInterface);
}

HANDLE openDevice(const std::string& path, const std::string& suffix) {
    return CreateFileA((path + suffix).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

BOOL sendCommand(HANDLE handle, std::uint8_t request, std::uint16_t value, CommandIndex command) {
    const auto index = static_cast<std::uint16_t>(command);
    std::uint32_t variable = 0;
    std::uint32_t length = 0;
    platform::user::UserAddress dataAddress(&variable, sizeof variable);
    platform::user::UserAddress lengthAddress(&length, sizeof length);
    // Layout: byte 0 request, byte 1 zero, bytes 2-3 value, 4-5 command index, 8-11 and 12-15 the
    // 32-bit user addresses of the data and length variables, and the rest zero. The same buffer
    // is passed as input and output.
    std::uint8_t block[20]{};
    block[0] = request;
    std::memcpy(block + 2, &value, 2);
    std::memcpy(block + 4, &index, 2);
    // UserAddress gives the variable's address as a 32-bit value, which is what the block carries.
    // Both variables live on this stack frame, and the call is synchronous, so they outlive the
    // request.
    const std::uint32_t data = dataAddress.value();
    const std::uint32_t count = lengthAddress.value();
    std::memcpy(block + 8, &data, 4);
    std::memcpy(block + 12, &count, 4);
    DWORD returned = 0;
    return DeviceIoControl(handle, ioctlVendorRequest, block, 20, block, 20, &returned, nullptr);
}

BOOL sendStatusCommand(HANDLE handle) {
    return sendCommand(handle, protocol::kStatusRequest, 0, CommandIndex::statusAndDirectory);
}

std::vector<std::uint8_t> directorySector(const std::string& name, std::uint32_t size) {
    std::vector<std::uint8_t> sector(sectorBytes, 0);
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    // Bytes 0 to 25 start as spaces. The base goes at 0, with a 0 after it when it is shorter than
    // 8, and the extension goes at 8. Example: "SONG.MP3" of 3000 bytes gives "SONG", 0, three
    // spaces, "MP3", spaces up to 24, 0 at 25, spaces at 26 and 27.
    std::fill_n(sector.begin(), 26, ' ');
    std::copy(base.begin(), base.end(), sector.begin());
    if (base.size() < 8)
        sector[base.size()] = 0;
    std::copy(extension.begin(), extension.end(), sector.begin() + 8);
    sector[25] = 0;
    sector[26] = ' ';
    sector[27] = ' ';
    // The size goes in little-endian at 28 to 31, so 3000 (0x0BB8) becomes B8 0B 00 00.
    for (std::size_t i = 0; i < 4; ++i)
        sector[28 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return sector;
}

ReadInFlight::ReadInFlight(HANDLE pipe) : buffer(65536) {
    // started lives on the constructor's stack. The thread writes it only once, first thing, and
    // the loop below waits for that write, so the reference is never used after the constructor
    // returns. This only shows the thread is running, not that ReadFile has reached the driver.
    std::atomic<bool> started{false};
    reader_ = std::thread([this, pipe, &started] {
        started = true;
        result = ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr);
        error = GetLastError();
    });
    while (!started)
        std::this_thread::yield();
}

ReadInFlight::~ReadInFlight() {
    join();
}

void ReadInFlight::join() {
    // The joinable check lets a test join early and the destructor join again without error.
    if (reader_.joinable())
        reader_.join();
}

void PlayerMachineTest::SetUp() {
    // Cleared before anything runs, so TearDown reports only this test's violations.
    platform::kernel::clearVerifierViolations();
    tests::installDriverInf(root_);
    platform::machine::attachPlayer(root_, "player1", player::PlayerSettings{}, 4);
    folder_ = platform::machine::existingPlayerFolder(root_, "player1");
}

void PlayerMachineTest::TearDown() {
    // Shut down before collecting, so violations raised while the machine stops are reported too.
    platform::machine::shutDownMachine();
    for (const auto& violation : tests::takeVerifierViolations())
        ADD_FAILURE() << "verifier: " << violation;
}

void PlayerMachineTest::boot() {
    platform::machine::bootMachineFrom(root_);
}

void PlayerMachineTest::copyToFlash(const std::vector<std::uint8_t>& bytes,
                                    const std::string& name) {
    const auto source = root_ / "source.bin";
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const std::string command =
        "mcopy -i '" + (folder_ / "flash.img").string() + "' '" + source.string() + "' ::" + name;
    // An ASSERT in a void function returns from this helper only, leaving source.bin in place.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove(source);
}

void PlayerMachineTest::setBusSpeed(std::uint64_t bytesPerSecond) {
    // Missing settings fall back to the defaults, and only the bus speed is changed.
    auto settings =
        platform::machine::loadPlayerSettings(folder_).value_or(player::PlayerSettings{});
    settings.busBytesPerSecond = bytesPerSecond;
    platform::machine::savePlayerSettings(folder_, settings);
}

std::vector<std::uint8_t> PlayerMachineTest::putLongFile() {
    auto file = pattern(65536);
    copyToFlash(file, "LONG.MP3");
    return file;
}

std::shared_ptr<HeldPlayer> PlayerMachineTest::bootHoldingReadsAfter(std::size_t holdAfter) {
    // Moved out of the system root's players, the player is not plugged in by the machine.
    const auto outside = temp_.path() / "held";
    std::filesystem::create_directories(outside);
    const auto moved = outside / folder_.filename();
    // folder_ follows the move, so later helpers such as directReply and setBusSpeed use the
    // player's new place.
    std::filesystem::rename(folder_, moved);
    folder_ = moved;
    boot();
    // The HeldPlayer is shared with the machine, and the test keeps its own pointer to hold and
    // release bulk IN.
    auto held = std::make_shared<HeldPlayer>(platform::machine::openPlayer(folder_), holdAfter);
    EXPECT_TRUE(platform::machine::attachUsbDevice(folder_.filename().string(), held));
    return held;
}

std::vector<std::uint8_t> PlayerMachineTest::directReply(std::uint8_t request, std::uint16_t value,
                                                         CommandIndex index, std::size_t length) {
    // A separate device opened on the player's folder, so the reply never goes through the driver.
    auto device = platform::machine::openPlayer(folder_);
    device->control({0x00, 9, 1, 0, 0}, {});
    EXPECT_EQ(device
                  ->control({protocol::kVendorToInterface, request, value,
                             static_cast<std::uint16_t>(index), 0},
                            {})
                  .status,
              usb::UsbStatus::ok);
    std::vector<std::uint8_t> bytes(length);
    std::size_t done = 0;
    // Reads until length bytes have arrived, or until a call fails or transfers nothing; the
    // result is trimmed to what arrived.
    while (done < length) {
        const auto result =
            device->bulkIn(0x81, std::span<std::uint8_t>(bytes.data() + done, length - done));
        done += result.transferred;
        if (result.status != usb::UsbStatus::ok || result.transferred == 0)
            break;
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace tavro_test
