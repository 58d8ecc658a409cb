// The player's command handling as the bus sees it: any sequence of control transfers (standard
// and vendor requests with any fields), bulk IN and OUT transfers of any size on any endpoint,
// endpoint and port resets and injected faults (removals included), against an emulated player
// with a small flash and a small card. Nothing may crash or hang, and the images must keep
// their sizes.
//
// Input: operations (an operation byte and its arguments) to the end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/input_reader.h"
#include "fuzz/player/player_fuzzing.h"
#include "player/emulated_player.h"
#include "player/faults.h"
#include "player/folder_settings.h"
#include "player/player_folder.h"
#include "tests/support/temp_folder.h"
#include "usb/player_descriptors.h"
#include "usb/player_protocol.h"
#include "usb/requests.h"

namespace {

namespace fs = std::filesystem;
namespace protocol = usb::player_protocol;
namespace descriptors = usb::player_descriptors;
using protocol::CommandIndex;
using protocol::Medium;

// Sector counts for the flash and card images, and the root size both get; each must leave
// formatVolume a FAT layout, or the harness's constructor throws.
constexpr std::uint32_t kFlashSectors = 512;
constexpr std::uint32_t kCardSectors = 256;
constexpr std::uint16_t kRootEntries = 64;
// Caps the operations of one input; the rest of a longer input is ignored.
constexpr std::size_t kMaxOperations = 64;
// Bulk OUT payload lengths are a u16 modulo this, so 0 to 4095 bytes.
constexpr std::size_t kMaxBulkOut = 4096;

// Names the write operation picks from; the last two differ only in letter case.
const std::array<std::string, 4> kNames{"new.mp3", "A long file name.mp3", "song.mp3", "SONG.MP3"};
// The command indexes the firmware knows, for most operation bytes; the rest take any index.
constexpr std::array<CommandIndex, 5> kCommands{CommandIndex::writeFile, CommandIndex::deleteFile,
                                                CommandIndex::formatMedium, CommandIndex::readFile,
                                                CommandIndex::statusAndDirectory};

// Maps a byte to an endpoint address, weighted toward the real ones: remainders 0-2 give IN, 3-4
// OUT, 5 the spare endpoint, and 6-7 pass the byte itself through. So 14 (14 % 8 = 6) addresses
// endpoint 14, and every address stays reachable.
std::uint8_t endpoint(std::uint8_t choice) {
    switch (choice % 8) {
        case 0:
        case 1:
        case 2:
            return descriptors::kEndpointIn;
        case 3:
        case 4:
            return descriptors::kEndpointOut;
        case 5:
            return descriptors::kEndpointSpare;
        default:
            return choice;
    }
}

// Both arguments are evaluated before the call, so the value's input bytes are consumed even when
// present is false; a fault plan therefore reads the same amount of input whatever its flags.
template <typename Number>
std::optional<Number> maybe(bool present, Number value) {
    return present ? std::optional<Number>(value) : std::nullopt;
}

// Reads a fault plan: one flag byte, then every field's bytes in a fixed order, flagged or not.
// With flags 0x05, all commands fail and reads fail at the first u16 read, while the other
// optional fields stay empty.
player::FaultPlan faultPlan(fuzz::InputReader& in) {
    const std::uint8_t present = in.byte();
    player::FaultPlan plan;
    plan.failAllCommands = (present & 0x01) != 0;
    plan.failCommandIndex = maybe<std::uint16_t>(present & 0x02, in.byte() % 16);
    plan.readFailAt = maybe<std::uint32_t>(present & 0x04, in.u16());
    plan.readShortAt = maybe<std::uint32_t>(present & 0x08, in.u16());
    plan.removeAt = maybe<std::uint32_t>(present & 0x10, in.u16());
    // Read and set with no flag; % 3 keeps the target among the values 0 to 2.
    plan.removalTarget = static_cast<player::RemovalTarget>(in.byte() % 3);
    plan.deleteStatus = maybe<std::uint8_t>(present & 0x20, in.byte());
    plan.formatEnd = maybe<std::uint8_t>(present & 0x40, in.byte());
    return plan;
}

// A player folder's settings without its files: the default identity on an unthrottled bus and
// no faults (the input sets those through the player).
class DefaultSettings final : public player::FolderSettings {
public:
    // Default-constructed settings, so the input changes behaviour only through commands and
    // setFaults.
    std::optional<player::PlayerSettings> playerSettings() override {
        return player::PlayerSettings{};
    }
    player::FaultPlan faultPlan() override { return {}; }
};

// Builds the two images once and keeps their bytes, then before each input puts the folder back to
// that state, so no input is affected by the files an earlier one left.
class CommandsHarness {
public:
    // The bytes are captured after the root-entry patch, so every restore reproduces the patched
    // images.
    CommandsHarness() {
        player::fuzzing::createSmallMedium(image(Medium::flash), kFlashSectors, kRootEntries);
        player::fuzzing::createSmallMedium(image(Medium::smc), kCardSectors, kRootEntries);
        flash_ = player::fuzzing::readWholeFile(image(Medium::flash));
        card_ = player::fuzzing::readWholeFile(image(Medium::smc));
    }

    // The folder is restored before the player is built, so the player opens the images as made.
    // The loop stops at kMaxOperations or when the input runs out. Sizes are checked after every
    // operation, so an abort points at the operation that changed them.
    void run(fuzz::InputReader& in) {
        restoreFolder();
        player::EmulatedPlayer device(folder(), std::make_unique<DefaultSettings>());
        device.setFaults(player::FaultPlan{});
        for (std::size_t n = 0; n < kMaxOperations && !in.empty(); ++n) {
            operation(device, in);
            checkImages();
        }
    }

private:
    const fs::path& folder() const { return temp_.path(); }
    fs::path image(Medium medium) const { return folder() / player::imageFileName(medium); }

    // The player plugged in, its card in its slot, both images as made, no fault file.
    void restoreFolder() {
        player::markPluggedIn(folder());
        // A removal fault can leave the card image at its removed path; it is renamed back before
        // the overwrite, because overwriteFile opens without creating and would throw on a missing
        // file.
        const fs::path removed = player::removedCardPath(folder(), Medium::smc);
        if (fs::exists(removed))
            fs::rename(removed, image(Medium::smc));
        player::fuzzing::overwriteFile(image(Medium::flash), flash_);
        player::fuzzing::overwriteFile(image(Medium::smc), card_);
    }

    void checkImages() const {
        player::fuzzing::checkImageSize(image(Medium::flash), flash_.size());
        // The card may sit at its removed path after a removal fault; the error_code overload
        // keeps exists from throwing, and an error counts as absent, so the removed path is
        // checked instead.
        std::error_code error;
        const fs::path card = fs::exists(image(Medium::smc), error)
                                  ? image(Medium::smc)
                                  : player::removedCardPath(folder(), Medium::smc);
        player::fuzzing::checkImageSize(card, card_.size());
    }

    void operation(player::EmulatedPlayer& device, fuzz::InputReader& in) {
        switch (in.byte() % 9) {
            case 0: {
                // Braced initialization evaluates its elements left to right, so the five setup
                // fields take the input's bytes in declaration order.
                usb::SetupPacket setup{in.byte(), in.byte(), in.u16(), in.u16(), in.u16()};
                // The data stage is 0 to 255 bytes long, zero-filled before the input's bytes are
                // copied over its start.
                std::vector<std::uint8_t> data(in.byte());
                const auto given = in.bytes(data.size());
                std::copy(given.begin(), given.end(), data.begin());
                device.control(setup, data);
                break;
            }
            case 1: {
                const std::uint8_t request = in.byte();
                const std::uint16_t value = in.u16();
                const std::uint8_t choice = in.byte();
                // Choices below 0xF0 (240 of 256) pick a known command: 7 gives 7 % 5 = 2,
                // formatMedium. From 0xF0 on, the next u16 is sent as the index.
                const std::uint16_t commandIndex =
                    choice < 0xF0 ? static_cast<std::uint16_t>(kCommands[choice % kCommands.size()])
                                  : in.u16();
                // No data stage; the command index travels in the setup's index field.
                device.control({protocol::kVendorToInterface, request, value, commandIndex, 0}, {});
                break;
            }
            case 2: {
                const std::uint8_t at = endpoint(in.byte());
                // A receive buffer of 0 to 4080 bytes in steps of 16; byte 32 asks for 512.
                std::vector<std::uint8_t> buffer(std::size_t{in.byte()} * 16);
                device.bulkIn(at, buffer);
                break;
            }
            case 3: {
                const std::uint8_t at = endpoint(in.byte());
                const auto data = in.bytes(in.u16() % kMaxBulkOut);
                device.bulkOut(at, data);
                break;
            }
            case 4:
                device.resetEndpoint(endpoint(in.byte()));
                break;
            case 5:
                device.portReset();
                break;
            case 6:
                device.control(
                    {usb::request_type::kStandardDeviceOut, usb::request::setConfiguration,
                     descriptors::kConfigurationValue, 0, 0},
                    {});
                break;
            case 7:
                // Replaces the fault plan mid-run; later operations see the new faults.
                device.setFaults(faultPlan(in));
                break;
            case 8:
                writeFile(device, in);
                break;
        }
    }

    // A whole write command as the PC sends it, to a medium (or none) of the input's choice.
    void writeFile(player::EmulatedPlayer& device, fuzz::InputReader& in) {
        // The medium byte picks one of four consecutive request codes from kMediumRequestBase.
        const auto request =
            static_cast<std::uint8_t>(protocol::kMediumRequestBase + in.byte() % 4);
        // 0 to 4 sectors; with zero, the command is followed straight by the directory sector.
        const std::uint16_t sectors = in.byte() % 5;
        const std::string& name = kNames[in.byte() % kNames.size()];
        device.control({protocol::kVendorToInterface, request, sectors,
                        static_cast<std::uint16_t>(CommandIndex::writeFile), 0},
                       {});
        // Seeded by the request code, so the data differs with the medium chosen.
        const auto data =
            player::fuzzing::fillerBytes(std::size_t{sectors} * protocol::kSectorBytes, request);
        // One bulk OUT per sector; each subspan is a whole sector because data's size is a
        // multiple of kSectorBytes.
        for (std::size_t at = 0; at < data.size(); at += protocol::kSectorBytes)
            device.bulkOut(descriptors::kEndpointOut,
                           std::span(data).subspan(at, protocol::kSectorBytes));
        // The closing sector reports exactly the bytes sent: 3 sectors give 3 x kSectorBytes.
        device.bulkOut(
            descriptors::kEndpointOut,
            player::fuzzing::pcDirectorySector(name, static_cast<std::uint32_t>(data.size())));
    }

    tests::TempFolder temp_{"tavro-fuzz-commands"};
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> card_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the images are made on the first input only; each run then restores them.
    static CommandsHarness harness;
    fuzz::InputReader in({data, size});
    harness.run(in);
    return 0;
}
