// The player's FAT reader and firmware on damaged media. Each input first corrupts bytes of a
// small valid image (boot sector, FATs, root directory and the first data clusters: a card
// formatted elsewhere, a half-written table, chains that loop or leave the volume, impossible
// boot-sector fields), then runs commands on it straight through the firmware, without a bus:
// status and directory, read, write (whole or broken off), delete, format, stray data and
// arbitrary requests. None may crash or hang, and the image must keep its size.
//
// Input: a patch count (0-31), that many patches (a 16-bit offset into the first 64 KiB and the
// byte to put there), then operations (an operation byte and its arguments) to the end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/input_reader.h"
#include "fuzz/player/player_fuzzing.h"
#include "player/faults.h"
#include "player/firmware.h"
#include "tests/support/temp_folder.h"
#include "usb/player_protocol.h"

namespace {

namespace protocol = usb::player_protocol;
using player::fuzzing::pcDirectorySector;
using protocol::CommandIndex;

constexpr std::uint32_t kImageSectors = 512;  // 256 KiB: FAT12 with 1-sector clusters
constexpr std::uint16_t kRootEntries = 128;
constexpr std::size_t kPatchWindow = 65536;
constexpr std::size_t kMaxPatches = 32;
constexpr std::size_t kMaxOperations = 48;
// A reply is drained up to this many bytes: more than any file of the image.
constexpr std::size_t kMaxReplyBytes = 1u << 20;
const std::uint8_t kFlashRequest = protocol::requestFor(protocol::Medium::flash);

// File names a write may use: short, long, one a seed file has, one differing only in case.
const std::array<std::string, 6> kNames{
    "new.mp3", "A long file name.mp3", "song.mp3", "SONG.MP3", "voice", "x.y"};

constexpr std::uint16_t index(CommandIndex command) {
    return static_cast<std::uint16_t>(command);
}

void drain(player::Firmware& firmware) {
    std::array<std::uint8_t, protocol::kSectorBytes> packet{};
    for (std::size_t total = 0; total < kMaxReplyBytes;) {
        const auto pulled = firmware.reply().pull(packet);
        if (pulled.outcome != player::ReplyStream::Outcome::data || pulled.bytes == 0)
            return;
        total += pulled.bytes;
    }
}

bool command(player::Firmware& firmware, std::uint8_t request, std::uint16_t value,
             std::uint16_t commandIndex) {
    return firmware.command(request, value, commandIndex, player::FaultPlan{});
}

// A write of sectors sectors; the data stops after cutAfter sectors when that is fewer, and the
// closing directory sector is one of kNames or, for a name choice from 0xC0 on, raw input bytes.
void write(player::Firmware& firmware, fuzz::InputReader& in) {
    const std::uint16_t sectors = in.byte() % 9;
    const std::uint8_t nameChoice = in.byte();
    const std::uint16_t shortBy = in.byte();
    const std::uint8_t cutAfter = in.byte();
    if (!command(firmware, kFlashRequest, sectors, index(CommandIndex::writeFile)))
        return;
    const std::uint32_t size =
        sectors == 0 ? 0 : sectors * static_cast<std::uint32_t>(protocol::kSectorBytes) - shortBy;
    const auto data =
        player::fuzzing::fillerBytes(std::size_t{sectors} * protocol::kSectorBytes, nameChoice);
    for (std::uint16_t s = 0; s < sectors; ++s) {
        if (s == cutAfter)
            return;
        auto piece = std::span(data).subspan(s * protocol::kSectorBytes, protocol::kSectorBytes);
        if (firmware.receive(piece) == player::Firmware::Accepted::no)
            return;
    }
    std::vector<std::uint8_t> directory;
    if (nameChoice < 0xC0) {
        directory = pcDirectorySector(kNames[nameChoice % kNames.size()], size);
    } else {
        const auto raw = in.bytes(protocol::directory_entry::kSize);
        directory.assign(protocol::kSectorBytes, 0);
        std::copy(raw.begin(), raw.end(), directory.begin());
    }
    firmware.receive(directory);
}

class MediaHarness {
public:
    MediaHarness() : image_(folder_.path() / "flash.img") {
        player::fuzzing::createSmallMedium(image_, kImageSectors, kRootEntries);
        // Seed files: empty, one sector, several clusters with a long name, one deleted, and one
        // replaced, so the root holds long-name slots and deleted entries before the patches.
        player::Firmware firmware(folder_.path());
        const std::array<std::pair<std::string, std::uint32_t>, 5> files{
            {{"empty.mp3", 0},
             {"song.mp3", 3000},
             {"gone.mp3", 512},
             {"Voice memo 12.rec", 9000},
             {"song.mp3", 1500}}};
        for (const auto& [name, size] : files) {
            const auto sectors = static_cast<std::uint16_t>((size + 511) / 512);
            command(firmware, kFlashRequest, sectors, index(CommandIndex::writeFile));
            const auto data =
                player::fuzzing::fillerBytes(std::size_t{sectors} * protocol::kSectorBytes, 7);
            if (!data.empty())
                firmware.receive(data);
            firmware.receive(pcDirectorySector(name, size));
        }
        command(firmware, kFlashRequest, 2, index(CommandIndex::deleteFile));
        drain(firmware);
        base_ = player::fuzzing::readWholeFile(image_);
        work_ = base_;
    }

    void run(fuzz::InputReader& in) {
        std::copy(base_.begin(), base_.end(), work_.begin());
        const std::size_t patches = in.byte() % kMaxPatches;
        for (std::size_t i = 0; i < patches; ++i) {
            const std::size_t at = in.u16() % kPatchWindow;
            work_[at] = in.byte();
        }
        player::fuzzing::overwriteFile(image_, work_);

        player::Firmware firmware(folder_.path());
        for (std::size_t n = 0; n < kMaxOperations && !in.empty(); ++n) {
            switch (in.byte() % 7) {
                case 0:
                    command(firmware, protocol::kStatusRequest, 0,
                            index(CommandIndex::statusAndDirectory));
                    drain(firmware);
                    break;
                case 1:
                    command(firmware, kFlashRequest, in.byte() % 8, index(CommandIndex::readFile));
                    drain(firmware);
                    break;
                case 2:
                    write(firmware, in);
                    drain(firmware);
                    break;
                case 3:
                    command(firmware, kFlashRequest, in.byte() % 8,
                            index(CommandIndex::deleteFile));
                    drain(firmware);
                    break;
                case 4:
                    command(firmware, kFlashRequest, 0, index(CommandIndex::formatMedium));
                    drain(firmware);
                    break;
                case 5:
                    firmware.receive(in.bytes(in.byte() * 4u));
                    break;
                case 6: {
                    const std::uint8_t request = in.byte();
                    const std::uint16_t value = in.u16();
                    command(firmware, request, value, in.u16());
                    drain(firmware);
                    break;
                }
            }
            player::fuzzing::checkImageSize(image_, base_.size());
        }
    }

private:
    tests::TempFolder folder_{"tavro-fuzz-media"};
    std::filesystem::path image_;
    std::vector<std::uint8_t> base_;
    std::vector<std::uint8_t> work_;  // the image of the current input
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MediaHarness harness;
    fuzz::InputReader in({data, size});
    harness.run(in);
    return 0;
}
