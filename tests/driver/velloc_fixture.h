// The real driver on the kernel stand-in with a fake device on the bus; every test ends with the
// device removed and the verifier's record checked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/device_extension.h"
#include "platform/kernel/io_requests.h"
#include "platform/kernel/pnp_manager.h"
#include "tests/support/temp_folder.h"
#include "tests/usb/fake_usb_device.h"
#include "usb/player_descriptors.h"

namespace tests {

using usb::player_descriptors::kEndpointIn;
using usb::player_descriptors::kEndpointOut;
using usb::player_descriptors::kEndpointSpare;

inline constexpr std::uint16_t playerVid = 0x7AB0;
inline constexpr std::uint16_t playerPid = 0x0301;
inline constexpr const char* deviceName = "fake";

// A handle opened through the I/O manager, closed at the end of its scope.
class KernelHandle {
public:
    KernelHandle() = default;
    explicit KernelHandle(platform::kernel::io::OpenFile* file) : file_(file) {}
    KernelHandle(KernelHandle&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
    KernelHandle& operator=(KernelHandle&& other) noexcept;
    ~KernelHandle();
    platform::kernel::io::OpenFile* get() const { return file_; }
    void close();

private:
    platform::kernel::io::OpenFile* file_ = nullptr;
};

class VellocTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs in the device (by default the player's identity and three bulk endpoints).
    NTSTATUS plugIn(std::shared_ptr<FakeUsbDevice> device,
                    const platform::kernel::UsbPortPowerCapabilities& capabilities = {});
    static std::shared_ptr<FakeUsbDevice> makeDevice(std::vector<std::uint8_t> configuration);
    static std::shared_ptr<FakeUsbDevice> makeDevice();

    velloc::DeviceExtension* extension() const;
    std::string interfacePath() const;
    // Opens the interface path followed by suffix; status through *status.
    KernelHandle open(const std::string& suffix, NTSTATUS* status = nullptr) const;
    // Sends a command block with the given fields and 32-bit addresses.
    NTSTATUS sendCommandBlock(platform::kernel::io::OpenFile* file, std::uint8_t request,
                              std::uint16_t value, std::uint16_t index, std::uint32_t dataAddress,
                              std::uint32_t lengthAddress, std::uint8_t direction) const;

    TempFolder infFolder_{"velloc-test"};
    std::shared_ptr<FakeUsbDevice> device_;
};

std::vector<std::uint8_t> patternBytes(std::size_t count, unsigned seed);

}  // namespace tests
