// A system root with the driver's INF installed and one emulated player attached, booted in this
// process: the fixture of the tests that go from user mode through the driver to the player.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/public/velloc_interface.h"
#include "platform/user/devices.h"
#include "platform/user/setupapi.h"
#include "tests/driver/held_player.h"
#include "tests/support/temp_folder.h"
#include "usb/player_protocol.h"

namespace tavro_test {

inline constexpr const GUID& playerInterface = velloc::interfaceClassGuid;
using velloc::ioctlAbortPipes;
using velloc::ioctlCancelTransfer;
using velloc::ioctlGetConfigDescriptor;
using velloc::ioctlVendorRequest;
// The first function number the driver does not serve.
inline constexpr DWORD ioctlUnassigned =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 6, METHOD_BUFFERED, FILE_ANY_ACCESS);

namespace protocol = usb::player_protocol;
using protocol::CommandIndex;
// The request byte of a command on the internal flash.
inline constexpr std::uint8_t flashRequest = protocol::requestFor(protocol::Medium::flash);
// The unit of bulk data, as ReadFile and WriteFile count it.
inline constexpr DWORD sectorBytes = static_cast<DWORD>(protocol::kSectorBytes);

std::vector<std::uint8_t> pattern(std::size_t count);

// The first present interface path of the player's class; empty when there is none.
std::string findInterfacePath();

// Opens the interface path followed by a suffix ("\\PIPE00", or nothing for the device itself).
HANDLE openDevice(const std::string& path, const std::string& suffix);

// A test's handle, closed when it goes out of scope on any path, so a failed assertion cannot
// leave the player in use when the next test removes it. close() closes it early and returns
// what CloseHandle returned.
class OpenHandle {
public:
    explicit OpenHandle(HANDLE handle) : handle_(handle) {}
    OpenHandle(OpenHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;
    OpenHandle& operator=(OpenHandle&&) = delete;
    ~OpenHandle() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }

    operator HANDLE() const { return handle_; }
    BOOL close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)); }

private:
    HANDLE handle_;
};

// Sends a command the way the main program does: a 20-byte block whose data and length
// addresses point at variables of the sender, with a data length of 0.
BOOL sendCommand(HANDLE handle, std::uint8_t request, std::uint16_t value, CommandIndex index);
// The status and directory command.
BOOL sendStatusCommand(HANDLE handle);

// The directory sector that ends a write command: the name (at most 8 + 3 characters) and size
// of the file sent.
std::vector<std::uint8_t> directorySector(const std::string& name, std::uint32_t size);

// A read of up to 64 KiB on a thread of its own, running when the constructor returns; the
// destructor waits for it.
class ReadInFlight {
public:
    explicit ReadInFlight(HANDLE pipe);
    ~ReadInFlight();
    ReadInFlight(const ReadInFlight&) = delete;
    ReadInFlight& operator=(const ReadInFlight&) = delete;
    void join();

    std::vector<std::uint8_t> buffer;
    BOOL result = FALSE;
    DWORD error = 0;
    DWORD read = 0;

private:
    std::thread reader_;
};

class PlayerMachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void boot();
    void copyToFlash(const std::vector<std::uint8_t>& bytes, const std::string& name);
    // The player's bus speed, taken at its next plug-in.
    void setBusSpeed(std::uint64_t bytesPerSecond);
    // A 64 KiB file, "LONG.MP3" and first on the flash. Returns the file's bytes.
    std::vector<std::uint8_t> putLongFile();
    // Boots with the player plugged in by the test behind a HeldPlayer that holds bulk IN after
    // holdAfter bytes (counting every bulk IN byte since the plug-in).
    std::shared_ptr<HeldPlayer> bootHoldingReadsAfter(std::size_t holdAfter);
    // What the player itself answers to a command, read straight from its USB side.
    std::vector<std::uint8_t> directReply(std::uint8_t request, std::uint16_t value,
                                          CommandIndex index, std::size_t length);

    tests::TempFolder temp_{"tavro-e2e"};
    std::filesystem::path root_ = temp_.path();
    std::filesystem::path folder_;
};

}  // namespace tavro_test
