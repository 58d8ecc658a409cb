// Shared helpers of the player tests: a temporary simulated machine, a host that drives an
// emulated player the way the driver does (512-byte bulk pieces), and the real FAT tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "player/emulated_player.h"
#include "player/medium.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"
#include "usb/player_protocol.h"

namespace player::test {

// A fresh system root under the temporary folder, removed at the end.
class TempMachine {
public:
    const std::filesystem::path& root() const { return folder_.path(); }
    // Attaches a player with a formatted flash and returns its folder.
    std::filesystem::path attach(const std::string& name = "p1", std::uint32_t flashMiB = 16);

private:
    tests::TempFolder folder_{"tavro-player"};
};

// The status of a command line, and its stdout and stderr together.
using ToolResult = tests::CommandResult;
// Runs a shell command line (mtools without their drive checks).
ToolResult runTool(const std::string& commandLine);
using tests::quoted;
// fsck.fat -n on the image: clean when its status is 0 and it reports no change.
ToolResult checkImage(const std::filesystem::path& image);
std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);
void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Deterministic test data.
std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint32_t seed);

// A host on the player's bus, configured and ready for commands.
class Host {
public:
    explicit Host(EmulatedPlayer& player);

    usb::UsbResult command(std::uint8_t request, std::uint16_t value, std::uint16_t index);
    // A command of the player's command set on a medium.
    usb::UsbResult command(Medium medium, std::uint16_t value, protocol::CommandIndex index);
    // The status and directory command, its reply left unread.
    usb::UsbResult statusCommand();
    // Reads as the driver does: one bulk IN per 512-byte piece; stops early at a short piece or
    // a failure; naks count as failure (nothing to read would hang a real host).
    struct Read {
        usb::UsbStatus status;
        std::vector<std::uint8_t> bytes;
    };
    Read read(std::size_t length);
    // Writes as the download does: one bulk OUT per 512-byte piece.
    usb::UsbStatus write(const std::vector<std::uint8_t>& bytes);

    // One medium's report of the status command.
    struct MediumReport {
        std::uint32_t medium = 0;
        std::uint32_t fileSystemState = 0;
        std::uint32_t freeSectors = 0;
        std::uint32_t fileCount = 0;
        std::vector<std::uint8_t> directory;  // the directory sectors
        bool last = false;
    };
    std::vector<MediumReport> status();
    // The entries a PC listing keeps from a report, in file-number order.
    static std::vector<std::vector<std::uint8_t>> keptEntries(const MediumReport& report);
    // The name a PC listing shows for an entry.
    static std::string displayName(const std::vector<std::uint8_t>& entry);
    static std::uint32_t entrySize(const std::vector<std::uint8_t>& entry);

    // The whole write command: data sectors, then the directory sector the PC builds for name.
    usb::UsbStatus writeFile(Medium medium, const std::string& name,
                             const std::vector<std::uint8_t>& content);
    Read readFile(Medium medium, std::uint16_t fileNumber, std::uint32_t size);
    // The status codes of the StatusPackets a delete or format sends.
    std::vector<std::uint8_t> statusCodes(std::size_t maxPackets);

private:
    EmulatedPlayer& player_;
};

// The directory sector the PC sends after a file's data.
std::vector<std::uint8_t> pcDirectorySector(const std::string& fileName, std::uint32_t size);

}  // namespace player::test
