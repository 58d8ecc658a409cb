/*
 * Test helpers that attach a player to a temporary machine, run shell tools, handle file bytes,
 * and drive an EmulatedPlayer as a host would. The Host constructor gives the device an address
 * and a configuration, and every later call relies on that. Each command is a vendor control
 * request with an empty data stage. Replies and file data then move over the bulk endpoints:
 * read() and write() split them into packets, status() and readFile() build on read(), and
 * writeFile() builds on write(). keptEntries, displayName and entrySize decode the directory bytes
 * that status() collects.
 */
#include "tests/player/player_harness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "common/byte_order.h"
#include "platform/machine/player_folders.h"
#include "player/root_directory.h"
#include "usb/player_descriptors.h"
#include "usb/requests.h"

namespace player::test {

namespace fs = std::filesystem;
namespace descriptors = usb::player_descriptors;
namespace de = protocol::directory_entry;
namespace sb = protocol::status_block;
using protocol::CommandIndex;
using protocol::kSectorBytes;

namespace {

constexpr std::uint16_t commandIndex(CommandIndex index) {
    return static_cast<std::uint16_t>(index);
}

}  // namespace

fs::path TempMachine::attach(const std::string& name, std::uint32_t flashMiB) {
    // The player gets default settings and a flash of flashMiB. The returned path is the same
    // players folder that openEmulatedPlayer is later given.
    platform::machine::attachPlayer(root(), name, PlayerSettings{}, flashMiB);
    return platform::machine::playersFolder(root()) / name;
}

ToolResult runTool(const std::string& commandLine) {
    // MTOOLS_SKIP_CHECK=1 stops mtools from refusing images it finds odd. 2>&1 puts stderr into
    // the output that tests print on failure.
    return tests::runCommand("MTOOLS_SKIP_CHECK=1 " + commandLine + " 2>&1");
}

ToolResult checkImage(const fs::path& image) {
    // -n opens the image read-only, so the check never repairs what it is meant to judge.
    return runTool("fsck.fat -n " + quoted(image));
}

std::vector<std::uint8_t> readFileBytes(const fs::path& path) {
    // A file that cannot be opened gives an empty vector, because the iterator starts at end.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFileBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint32_t seed) {
    // The same seed and size always give the same bytes, and a shorter call is a prefix of a
    // longer one with the same seed. Only the low 8 bits of each 32-bit output are kept.
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(generator());
    return bytes;
}

Host::Host(EmulatedPlayer& player) : player_(player) {
    std::array<std::uint8_t, 0> none{};
    // SET_ADDRESS must come before SET_CONFIGURATION, as on a real bus; vendor commands sent
    // before this would reach an unconfigured device.
    player_.control({usb::request_type::kStandardDeviceOut, usb::request::setAddress, 1, 0, 0},
                    none);
    player_.control({usb::request_type::kStandardDeviceOut, usb::request::setConfiguration,
                     descriptors::kConfigurationValue, 0, 0},
                    none);
}

usb::UsbResult Host::command(std::uint8_t request, std::uint16_t value, std::uint16_t index) {
    std::array<std::uint8_t, 0> none{};
    // wLength is 0 and the data span is empty: every command of the set carries its argument in
    // wValue and its command index in wIndex.
    return player_.control({protocol::kVendorToInterface, request, value, index, 0}, none);
}

usb::UsbResult Host::command(Medium medium, std::uint16_t value, CommandIndex index) {
    return command(protocol::requestFor(medium), value, commandIndex(index));
}

usb::UsbResult Host::statusCommand() {
    return command(protocol::kStatusRequest, 0, commandIndex(CommandIndex::statusAndDirectory));
}

// Example with 512-byte packets: length 1000 asks for 512, then 488. Bytes already received are
// kept even when a piece fails, so callers see the partial data together with the failing status.
Host::Read Host::read(std::size_t length) {
    Read result{usb::UsbStatus::ok, {}};
    std::array<std::uint8_t, usb::kBulkPacketSize> piece{};
    while (result.bytes.size() < length) {
        std::size_t want = std::min(piece.size(), length - result.bytes.size());
        // first(want) keeps the last request from asking for more than is still wanted.
        usb::UsbResult r = player_.bulkIn(descriptors::kEndpointIn, std::span(piece).first(want));
        result.bytes.insert(result.bytes.end(), piece.begin(),
                            piece.begin() + static_cast<long>(r.transferred));
        if (r.status != usb::UsbStatus::ok) {
            result.status = r.status;
            break;
        }
        // A short piece means the device had no more to give. The status stays ok, so callers must
        // compare the size of the bytes.
        if (r.transferred < want)
            break;
    }
    return result;
}

usb::UsbStatus Host::write(const std::vector<std::uint8_t>& bytes) {
    // An empty vector sends no packet and returns ok. writeFile relies on this for an empty file,
    // which moves only the directory sector.
    for (std::size_t at = 0; at < bytes.size(); at += usb::kBulkPacketSize) {
        auto piece =
            std::span(bytes).subspan(at, std::min(usb::kBulkPacketSize, bytes.size() - at));
        usb::UsbResult r = player_.bulkOut(descriptors::kEndpointOut, piece);
        if (r.status != usb::UsbStatus::ok)
            return r.status;
    }
    return usb::UsbStatus::ok;
}

std::vector<Host::MediumReport> Host::status() {
    std::vector<MediumReport> reports;
    // If the command itself fails, the result is an empty list and no test failure is recorded;
    // the caller's size checks must catch it.
    if (command(protocol::kStatusRequest, 0, commandIndex(CommandIndex::statusAndDirectory))
            .status != usb::UsbStatus::ok)
        return reports;
    while (true) {
        // Each medium's reply is one status block, followed by as many directory sectors as the
        // block announces in big-endian.
        Read block = read(kSectorBytes);
        if (block.status != usb::UsbStatus::ok || block.bytes.size() != kSectorBytes) {
            ADD_FAILURE() << "status block read failed";
            return reports;
        }
        MediumReport report;
        const auto be32 = [&](std::size_t at) {
            return common::loadBe32(std::span(block.bytes).subspan(at));
        };
        report.medium = be32(sb::kMedium);
        report.fileSystemState = be32(sb::kFileSystemState);
        report.freeSectors = be32(sb::kFreeSectors);
        report.fileCount = be32(sb::kFileCount);
        std::uint32_t sectors = be32(sb::kDirectorySectors);
        // The last mark is two bytes; a nonzero value in either one flags the final medium.
        report.last = block.bytes[sb::kLastMark] != 0 || block.bytes[sb::kLastMark + 1] != 0;
        for (std::uint32_t s = 0; s < sectors; ++s) {
            Read sector = read(kSectorBytes);
            if (sector.bytes.size() != kSectorBytes) {
                ADD_FAILURE() << "directory sector read failed";
                return reports;
            }
            report.directory.insert(report.directory.end(), sector.bytes.begin(),
                                    sector.bytes.end());
        }
        reports.push_back(std::move(report));
        // A block whose medium number mediumFromNumber does not recognise also ends the loop, so a
        // bad reply cannot keep the reads going.
        if (reports.back().last || !mediumFromNumber(reports.back().medium))
            return reports;
    }
}

std::vector<std::vector<std::uint8_t>> Host::keptEntries(const MediumReport& report) {
    std::vector<std::vector<std::uint8_t>> kept;
    // status() appends only whole sectors, so every entry lies inside report.directory.
    for (std::size_t sector = 0; sector < report.directory.size(); sector += kSectorBytes) {
        for (std::size_t at = sector; at < sector + kSectorBytes; at += de::kSize) {
            const std::uint8_t* e = &report.directory[at];
            // The end mark breaks only the scan of the current sector; any later sector is still
            // scanned.
            if (e[0] == kEndOfDirectory)
                break;
            if (e[0] == kDeletedMark)
                continue;
            // A zero first cluster marks a long-name slot or a volume label: a PC listing gives
            // these no file number.
            if (e[de::kFirstCluster] == 0 && e[de::kFirstCluster + 1] == 0)
                continue;
            kept.emplace_back(e, e + de::kSize);
        }
    }
    return kept;
}

std::string Host::displayName(const std::vector<std::uint8_t>& entry) {
    // The scan covers 23 bytes: 8 name bytes followed by 15 bytes from offset 11. For "SONG.MP3"
    // as FAT stores it, buffer[8] is the attribute 0x20 and buffer[9] is 0, so the name is "SONG
    // " plus a space, then ".MP3". If no zero appears among the 23 bytes, the extension is not
    // appended.
    std::array<char, 28> buffer{};
    std::copy_n(entry.begin(), 8, buffer.begin());
    std::copy_n(entry.begin() + 11, 15, buffer.begin() + 8);
    for (std::size_t i = 0; i < 23; ++i) {
        if (buffer[i] != 0)
            continue;
        // An extension of three blanks is shown as a single space followed by the blanks, as in
        // "README    ".
        bool noExtension = entry[8] == ' ' && entry[9] == ' ' && entry[10] == ' ';
        return std::string(buffer.data(), i) + (noExtension ? " " : ".") +
               std::string(entry.begin() + 8, entry.begin() + 11);
    }
    return std::string(buffer.data(), 23);
}

std::uint32_t Host::entrySize(const std::vector<std::uint8_t>& entry) {
    return common::loadLe32(std::span(entry).subspan(de::kFileSize));
}

std::vector<std::uint8_t> pcDirectorySector(const std::string& fileName, std::uint32_t size) {
    std::vector<std::uint8_t> sector(kSectorBytes, 0);
    auto dot = fileName.rfind('.');
    std::string base = fileName.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : fileName.substr(dot + 1);
    std::fill_n(sector.begin(), 26, ' ');
    for (std::size_t i = 0; i < base.size() && i < 8; ++i)
        sector[i] = static_cast<std::uint8_t>(base[i]);
    if (base.size() < 8)
        sector[base.size()] = 0;
    for (std::size_t i = 0; i < extension.size() && 8 + i < 26; ++i)
        sector[8 + i] = static_cast<std::uint8_t>(extension[i]);
    // Base characters from the ninth onward go to offsets 11..24. A base of 22 characters fills
    // them exactly, and byte 25 is zeroed in every case.
    if (base.size() > 8) {
        for (std::size_t i = 8; i < base.size() && 3 + i < 26; ++i)
            sector[3 + i] = static_cast<std::uint8_t>(base[i]);
        if (3 + base.size() < 26)
            sector[3 + base.size()] = 0;
    }
    sector[25] = 0;
    sector[26] = ' ';
    sector[27] = ' ';
    // The size is the unpadded content length, little-endian, which entrySize reads back.
    common::storeLe32(std::span(sector).subspan(de::kFileSize), size);
    return sector;
}

usb::UsbStatus Host::writeFile(Medium medium, const std::string& name,
                               const std::vector<std::uint8_t>& content) {
    // Sectors round up: 70001 bytes give 137 sectors, sent in wValue, and 70144 padded bytes. Zero
    // bytes give zero sectors.
    auto sectors = static_cast<std::uint16_t>((content.size() + kSectorBytes - 1) / kSectorBytes);
    usb::UsbResult r =
        command(protocol::requestFor(medium), sectors, commandIndex(CommandIndex::writeFile));
    if (r.status != usb::UsbStatus::ok)
        return r.status;
    std::vector<std::uint8_t> padded = content;
    padded.resize(std::size_t{sectors} * kSectorBytes, 0);
    if (usb::UsbStatus s = write(padded); s != usb::UsbStatus::ok)
        return s;
    return write(pcDirectorySector(name, static_cast<std::uint32_t>(content.size())));
}

Host::Read Host::readFile(Medium medium, std::uint16_t fileNumber, std::uint32_t size) {
    usb::UsbResult r =
        command(protocol::requestFor(medium), fileNumber, commandIndex(CommandIndex::readFile));
    if (r.status != usb::UsbStatus::ok)
        return {r.status, {}};
    Read all{usb::UsbStatus::ok, {}};
    // All chunks belong to the one read command. Each chunk is a separate read() of at most 64
    // KiB, and the last chunk is rounded up to whole sectors. For 100000 bytes: 65536, then 34464
    // rounded to 34816, of which 34464 are kept, so the zero padding is dropped.
    for (std::uint32_t offset = 0; offset < size; offset += 65536) {
        std::uint32_t remaining = size - offset;
        std::size_t ask = remaining >= 65536
                              ? 65536
                              : (remaining + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
        Read piece = read(ask);
        std::size_t keep =
            std::min<std::size_t>(piece.bytes.size(), std::min<std::uint32_t>(remaining, 65536));
        all.bytes.insert(all.bytes.end(), piece.bytes.begin(),
                         piece.bytes.begin() + static_cast<long>(keep));
        // A failed or short chunk ends the loop. The status is copied from that chunk, so it can
        // be ok while the bytes are fewer than size.
        if (piece.status != usb::UsbStatus::ok || piece.bytes.size() < ask) {
            all.status = piece.status;
            break;
        }
    }
    return all;
}

std::vector<std::uint8_t> Host::statusCodes(std::size_t maxPackets) {
    std::vector<std::uint8_t> codes;
    std::array<std::uint8_t, protocol::kStatusPacketBytes> packet{};
    for (std::size_t i = 0; i < maxPackets; ++i) {
        usb::UsbResult r = player_.bulkIn(descriptors::kEndpointIn, packet);
        // A nak, a failure or a short packet ends the list. Only the first byte of each packet,
        // its code, is collected.
        if (r.status != usb::UsbStatus::ok || r.transferred != packet.size())
            break;
        codes.push_back(packet[0]);
        // No packet is read after a done or ended code, so a following nak is left for the caller
        // to check.
        if (packet[0] == protocol::kDone || packet[0] == protocol::kEnded)
            break;
    }
    return codes;
}

}  // namespace player::test
