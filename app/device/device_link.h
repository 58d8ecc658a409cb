// The main program's road to the player: finds the driver's device interface, opens its pipes
// and sends the player's commands as command blocks through the driver's control interface.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "driver/public/velloc_interface.h"
#include "platform/user/win32_types.h"
#include "usb/player_protocol.h"

namespace device {

// Request bytes that select another control code than the vendor request.
inline constexpr std::uint8_t kRequestCancelTransfer = 0x11;
inline constexpr std::uint8_t kRequestClosePipes = 0x22;

// The player's commands: request byte, and the index that says which command it is.
using usb::player_protocol::CommandIndex;
using usb::player_protocol::kStatusRequest;

DWORD controlCodeFor(std::uint8_t request);

// The device paths of the present interfaces of a class, in enumeration order; none when an
// allocation fails.
std::vector<std::string> presentInterfacePaths(const GUID& interfaceClass);

// The 20-byte block passed with every control request (velloc::command_block).
class CommandBlock {
public:
    static constexpr std::size_t kSize = velloc::command_block::size;

    CommandBlock(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                 std::uint32_t dataAddress, std::uint32_t lengthAddress);

    std::uint8_t request() const { return bytes_[velloc::command_block::request]; }
    std::uint16_t value() const { return read16(velloc::command_block::value); }
    std::uint16_t index() const { return read16(velloc::command_block::index); }
    std::uint32_t dataAddress() const { return read32(velloc::command_block::dataAddress); }
    std::uint32_t lengthAddress() const { return read32(velloc::command_block::lengthAddress); }
    std::uint8_t direction() const { return bytes_[velloc::command_block::direction]; }
    std::array<std::uint8_t, kSize>& bytes() { return bytes_; }
    const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }

private:
    std::uint16_t read16(std::size_t at) const;
    std::uint32_t read32(std::size_t at) const;
    std::array<std::uint8_t, kSize> bytes_{};
};

// A handle of the device or a file, closed when the owner goes out of scope.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept;
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release();
    void reset();

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Pipe name slots: slot 1 is the in pipe, slot 2 the out pipe.
enum class PipeSlot : std::size_t { unused = 0, in = 1, out = 2, third = 3 };

// Lives for one operation; holds no handle of its own.
class DeviceLink {
public:
    static constexpr std::size_t kPipeNameCapacity = 32;
    static constexpr std::size_t kPathCapacity = 256;

    DeviceLink();
    virtual ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    const char* pipeName(PipeSlot slot) const;
    const char* devicePath() const { return devicePath_.data(); }

    // Runs discovery anew and opens the found path followed by a backslash and the pipe name;
    // INVALID_HANDLE_VALUE when no interface is found, the path does not fit or the open fails.
    // The caller owns the handle.
    HANDLE openPipe(PipeSlot slot);
    // True when an interface of the class opened; its path is then in buffer (NUL-terminated).
    // The interfaces are tried in discoveryOrder (player_choice.h).
    bool findDevicePath(const GUID& interfaceClass, std::span<char> buffer);
    // Sends one command on a handle of its own on the in pipe.
    bool sendCommand(std::uint8_t request, std::uint16_t value, std::uint16_t index);
    // Sends one command on the caller's handle, which stays open.
    bool sendCommandOnHandle(HANDLE handle, std::uint8_t request, std::uint16_t value,
                             std::uint16_t index);

    // Called after a request to the player failed: true when it failed because the player is
    // gone (pulled out, or being removed). Such a failure is the removal: it shows no message
    // of its own, and it is counted, so that a front end can tell the user once that the player
    // was removed.
    static bool failedByRemoval();
    // How many requests of this process failedByRemoval found.
    static std::uint64_t removalsSeen();

private:
    // The control request itself; no message.
    static bool deliver(HANDLE handle, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index);

    std::array<std::array<char, kPipeNameCapacity>, 4> pipeNames_{};
    std::array<char, kPathCapacity> devicePath_{};
};

}  // namespace device
