// A system root with the driver's INF installed and one emulated player attached, booted in this
// process: the fixture of the tests that go from user mode through the driver to the player.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/user/devices.h"
#include "platform/user/setupapi.h"

namespace tavro_test {

// {CB519FA1-E908-11D2-AADD-0060673487B7}
inline constexpr GUID playerInterface = {
    0xCB519FA1, 0xE908, 0x11D2, {0xAA, 0xDD, 0x00, 0x60, 0x67, 0x34, 0x87, 0xB7}};
inline constexpr DWORD sendCommandCode = 0x22000C;
inline constexpr DWORD abortPipesCode = 0x220010;

std::vector<std::uint8_t> pattern(std::size_t count);

// The first present interface path of the player's class; empty when there is none.
std::string findInterfacePath();

// Opens the interface path followed by a suffix ("\\PIPE00", or nothing for the device itself).
HANDLE openDevice(const std::string& path, const std::string& suffix);

// Sends a command the way the main program does: a 20-byte block whose data and length
// addresses point at variables of the sender, with a data length of 0.
BOOL sendCommand(HANDLE handle, std::uint8_t request, std::uint16_t value, std::uint16_t index);

class PlayerMachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void boot();
    void copyToFlash(const std::vector<std::uint8_t>& bytes, const std::string& name);
    // The player's bus speed, taken at its next plug-in.
    void setBusSpeed(std::uint64_t bytesPerSecond);
    // What the player itself answers to a command, read straight from its USB side.
    std::vector<std::uint8_t> directReply(std::uint8_t request, std::uint16_t value,
                                          std::uint16_t index, std::size_t length);

    std::filesystem::path root_;
    std::filesystem::path folder_;
};

}  // namespace tavro_test
