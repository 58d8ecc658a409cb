/*
 * Emulates a player's handling of the PC's vendor commands against medium image files in one
 * folder. command drops any unfinished reply or write, applies the command faults and dispatches
 * on wIndex; each handler opens the image afresh, queues its answer in reply_, either as appended
 * sectors or as a source pulled part by part, and returns false to refuse. A file write has two
 * phases: startWrite picks free clusters, receive streams data sectors into them, and a final
 * directory sector makes commitWrite link the chain and add the root entries. Delete and format
 * answer with status packets.
 */
#include "player/firmware.h"

#include <algorithm>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "player/block_device.h"
#include "player/fat_format.h"
#include "player/fat_volume.h"
#include "player/listing.h"
#include "player/pc_entry.h"
#include "player/root_directory.h"
#include "usb/player_protocol.h"

namespace player {

namespace {

using protocol::CommandIndex;

// A medium image opened for one command, with its file system when it has a usable one.
struct MountedMedium {
    std::filesystem::path path;
    std::unique_ptr<ImageFile> image;
    std::optional<FatVolume> volume;

    // Nothing when the slot is empty (no image file).
    static std::optional<MountedMedium> open(const std::filesystem::path& path) {
        std::error_code error;
        // A present image whose file system is unusable still yields a medium with an empty
        // volume, so the status can report it; only a missing file gives nothing.
        if (!std::filesystem::is_regular_file(path, error))
            return std::nullopt;
        MountedMedium medium;
        medium.path = path;
        medium.image = std::make_unique<ImageFile>(path);
        medium.volume = FatVolume::mount(*medium.image);
        return medium;
    }
};

std::uint32_t sectorsOf(std::uint64_t bytes) {
    // Rounds up: zero bytes give zero sectors, and one byte beyond a whole sector adds a sector.
    return static_cast<std::uint32_t>((bytes + protocol::kSectorBytes - 1) /
                                      protocol::kSectorBytes);
}

// The progress codes a format reports on its way to 100.
constexpr std::array<std::uint8_t, 5> kFormatProgress{0, 20, 40, 60, 80};

}  // namespace

// The state of a write between startWrite and its commit: sectors is the announced data length,
// clusters the free clusters picked for it in ascending order, clusterBuffer collects one cluster
// with clusterFill bytes used, and clustersWritten indexes the next cluster to fill.
struct Firmware::PendingWrite {
    MountedMedium medium;
    std::uint32_t sectors = 0;
    std::uint32_t sectorsReceived = 0;
    std::vector<std::uint32_t> clusters;
    std::vector<std::uint8_t> clusterBuffer;
    std::size_t clusterFill = 0;
    std::size_t clustersWritten = 0;
};

Firmware::Firmware(std::filesystem::path folder) : folder_(std::move(folder)) {}

Firmware::~Firmware() = default;

std::filesystem::path Firmware::imagePath(Medium medium) const {
    return folder_ / imageFileName(medium);
}

void Firmware::abandon() {
    // The clusters of a dropped write were never marked in the FAT, so dropping it leaves nothing
    // to undo.
    reply_.clear();
    write_.reset();
}

bool Firmware::command(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                       const FaultPlan& faults, std::uint64_t busBytesPerSecond) {
    abandon();
    // An unset failCommandIndex compares unequal to every index.
    if (faults.failAllCommands || faults.failCommandIndex == index)
        return false;
    try {
        // The status command is the only one not tied to a medium; it needs the status request and
        // a wValue of 0.
        if (index == static_cast<std::uint16_t>(CommandIndex::statusAndDirectory))
            return request == protocol::kStatusRequest && value == 0 && statusAndDirectory();
        // Every other request carries the medium number above kMediumRequestBase.
        auto medium = mediumFromNumber(request - protocol::kMediumRequestBase);
        if (request < protocol::kMediumRequestBase || !medium)
            return false;
        switch (static_cast<CommandIndex>(index)) {
            case CommandIndex::readFile:
                return readFile(*medium, value, faults);
            case CommandIndex::writeFile:
                return startWrite(*medium, value);
            case CommandIndex::deleteFile:
                return deleteFile(*medium, value, faults);
            case CommandIndex::formatMedium:
                return value == 0 && formatMedium(*medium, faults, busBytesPerSecond);
            case CommandIndex::statusAndDirectory:
                break;
        }
        return false;
    } catch (const std::system_error&) {
        abandon();
        return false;
    }
}

bool Firmware::statusAndDirectory() {
    struct Report {
        Medium medium;
        std::optional<MountedMedium> mounted;
    };
    std::vector<Report> reports;
    for (Medium medium : kAllMedia)
        if (auto mounted = MountedMedium::open(imagePath(medium)))
            reports.push_back({medium, std::move(mounted)});
    if (reports.empty())
        return false;  // no flash image: the folder is broken
    // Media without an image file are left out; each present one gets a status block, the last one
    // flagged as last, followed by its directory sectors when its file system is usable.
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const MountedMedium& m = *reports[i].mounted;
        const FatVolume* volume = m.volume ? &*m.volume : nullptr;
        bool last = i + 1 == reports.size();
        reply_.append(statusBlock(reports[i].medium, volume, m.image->sectorCount(), last),
                      protocol::kSectorBytes);
        if (volume)
            reply_.append(directorySectors(*volume), protocol::kSectorBytes);
    }
    return true;
}

bool Firmware::readFile(Medium medium, std::uint16_t fileNumber, const FaultPlan& faults) {
    auto mounted = MountedMedium::open(imagePath(medium));
    if (!mounted || !mounted->volume)
        return false;
    std::vector<RootEntry> files = listedFiles(*mounted->volume);
    // fileNumber counts from 1 in the order of listedFiles.
    if (fileNumber < 1 || fileNumber > files.size())
        return false;
    const RootEntry& file = files[fileNumber - 1u];
    std::uint64_t padded = std::uint64_t{sectorsOf(file.size())} * protocol::kSectorBytes;
    std::vector<std::uint32_t> clusters;
    // An empty file needs no chain; otherwise the chain must hold at least the file's size.
    if (file.size() > 0) {
        auto chain = mounted->volume->chain(file.firstCluster());
        if (!chain ||
            std::uint64_t{chain->size()} * mounted->volume->geometry().clusterBytes() < file.size())
            return false;
        clusters = std::move(*chain);
    }
    // The file is read cluster by cluster as the host asks for it; the tail of the last sector
    // is sent as zeros.
    auto shared = std::make_shared<MountedMedium>(std::move(*mounted));
    std::uint32_t size = file.size();
    std::size_t next = 0;
    std::uint64_t produced = 0;
    reply_.setSource([shared, clusters = std::move(clusters), size, padded, next,
                      produced](std::vector<std::uint8_t>& part) mutable {
        // Each call adds the next cluster. Example: size 700 padded to 1024 with 2048-byte
        // clusters: the first call reads a cluster, trims it to 1024 bytes and zeroes bytes 700 to
        // 1023; later calls return true without touching part.
        if (produced >= padded)
            return true;
        if (!shared->image->isStillAt(shared->path))
            return false;  // the card was pulled
        std::uint32_t clusterBytes = shared->volume->geometry().clusterBytes();
        part.resize(clusterBytes);
        try {
            shared->volume->readCluster(clusters[next++], part);
        } catch (const std::system_error&) {
            return false;  // the medium failed: the read ends with a stall
        }
        std::uint64_t remaining = padded - produced;
        if (part.size() > remaining)
            part.resize(static_cast<std::size_t>(remaining));
        for (std::uint64_t at = std::max<std::uint64_t>(produced, size);
             at < produced + part.size(); ++at)
            part[static_cast<std::size_t>(at - produced)] = 0;
        produced += part.size();
        return true;
    });
    if (faults.readFailAt)
        reply_.cutAt(*faults.readFailAt, ReplyStream::Cut::stall);
    if (faults.readShortAt)
        reply_.cutAt(*faults.readShortAt, ReplyStream::Cut::shortPacket);
    return true;
}

bool Firmware::startWrite(Medium medium, std::uint16_t sectors) {
    auto mounted = MountedMedium::open(imagePath(medium));
    if (!mounted || !mounted->volume)
        return false;
    FatVolume& volume = *mounted->volume;
    std::uint32_t clusterBytes = volume.geometry().clusterBytes();
    // Clusters needed for the announced sectors, rounded up: 5 sectors with 4 sectors per cluster
    // need 2. The FAT is not changed yet.
    auto clusterCount = static_cast<std::uint32_t>(
        (std::uint64_t{sectors} * protocol::kSectorBytes + clusterBytes - 1) / clusterBytes);
    auto clusters = volume.findFreeClusters(clusterCount);
    if (!clusters)
        return false;  // more than the medium has free
    write_ = std::make_unique<PendingWrite>();
    write_->medium = std::move(*mounted);
    write_->sectors = sectors;
    write_->clusters = std::move(*clusters);
    write_->clusterBuffer.assign(clusterBytes, 0);
    return true;
}

Firmware::Accepted Firmware::receive(std::span<const std::uint8_t> data) {
    if (!write_)
        return Accepted::no;
    try {
        // The data is taken a sector at a time, and a short tail becomes its own piece. Any
        // refusal or I/O error drops the pending write.
        for (std::size_t at = 0; at < data.size(); at += protocol::kSectorBytes) {
            auto sector = data.subspan(at, std::min(protocol::kSectorBytes, data.size() - at));
            if (receiveSector(sector) == Accepted::no) {
                write_.reset();
                return Accepted::no;
            }
        }
    } catch (const std::system_error&) {
        write_.reset();
        return Accepted::no;
    }
    return Accepted::yes;
}

Firmware::Accepted Firmware::receiveSector(std::span<const std::uint8_t> sector) {
    PendingWrite& w = *write_;
    // After all announced data sectors, the next sector is the directory sector that commits the
    // write.
    if (w.sectorsReceived == w.sectors) {
        bool committed = commitWrite(sector);
        write_.reset();
        return committed ? Accepted::yes : Accepted::no;
    }
    // The data goes straight into clusters that stay free in the FAT until the commit, so the
    // medium shows nothing of the file until then. A short packet is a sector padded with zeros.
    std::copy(sector.begin(), sector.end(),
              w.clusterBuffer.begin() + static_cast<long>(w.clusterFill));
    std::fill_n(w.clusterBuffer.begin() + static_cast<long>(w.clusterFill + sector.size()),
                protocol::kSectorBytes - sector.size(), 0);
    w.clusterFill += protocol::kSectorBytes;
    ++w.sectorsReceived;
    bool lastData = w.sectorsReceived == w.sectors;
    // A cluster is written when full, or at the last data sector with its unused tail zeroed: 5
    // sectors with 4 per cluster write sectors 1 to 4 to the first cluster and sector 5 plus three
    // zero sectors to the second.
    if (w.clusterFill == w.clusterBuffer.size() || (lastData && w.clusterFill > 0)) {
        std::fill(w.clusterBuffer.begin() + static_cast<long>(w.clusterFill), w.clusterBuffer.end(),
                  0);
        w.medium.volume->writeCluster(w.clusters[w.clustersWritten++], w.clusterBuffer);
        w.clusterFill = 0;
    }
    return Accepted::yes;
}

bool Firmware::commitWrite(std::span<const std::uint8_t> directorySector) {
    PendingWrite& w = *write_;
    if (directorySector.size() != protocol::kSectorBytes)
        return false;
    auto entry = decodeWrittenEntry(directorySector.first(protocol::directory_entry::kSize));
    // The first entry of the sector must announce a size that needs exactly the sectors that were
    // sent.
    if (!entry || sectorsOf(entry->size) != w.sectors)
        return false;
    if (!w.medium.image->isStillAt(w.medium.path))
        return false;  // the card was pulled

    // Another program may have changed the medium since the command: start from what is on it.
    FatVolume& volume = *w.medium.volume;
    volume.reload();
    // If another program has taken any picked cluster since, the commit is refused.
    for (std::uint32_t c : w.clusters)
        if (volume.fatEntry(c) != 0)
            return false;

    std::u16string name = widenName(entry->name);
    std::vector<RootEntry> existing = scanRoot(volume);
    auto same = std::find_if(existing.begin(), existing.end(), [&](const RootEntry& e) {
        return e.isFile() && sameFileName(e.name(), name);
    });
    if (same != existing.end()) {
        // A file of the same name is replaced.
        if (same->firstCluster() != 0) {
            // The old chain is freed only when it reads as a sound chain; its entry is marked
            // deleted either way.
            if (auto chain = volume.chain(same->firstCluster()))
                volume.freeChain(*chain);
        }
        markDeleted(volume, *same);
    }
    std::uint32_t firstCluster = w.clusters.empty() ? 0 : w.clusters.front();
    // Slots are built with the first picked cluster, or 0 for an empty file, and the current time,
    // then stored in the first run of free slots long enough for them.
    auto slots = makeFileSlots(volume, name, firstCluster, entry->size, currentFatTimestamp());
    if (!slots)
        return false;
    auto at = findFreeSlotRun(volume, slots->size());
    if (!at)
        return false;  // the root directory is full
    for (std::size_t i = 0; i < slots->size(); ++i) {
        auto slot = volume.rootSlot(*at + i);
        std::copy((*slots)[i].begin(), (*slots)[i].end(), slot.begin());
        volume.markRootSlotDirty(*at + i);
    }
    // The chain is linked only now, so the FAT and the root sectors go out in one flush.
    volume.linkChain(w.clusters);
    volume.flush();
    return true;
}

bool Firmware::deleteFile(Medium medium, std::uint16_t fileNumber, const FaultPlan& faults) {
    auto mounted = MountedMedium::open(imagePath(medium));
    if (!mounted || !mounted->volume)
        return false;
    FatVolume& volume = *mounted->volume;
    // The fault answers with its status and deletes nothing.
    if (faults.deleteStatus) {
        sendStatusPacket(*faults.deleteStatus);
        return true;
    }
    std::vector<RootEntry> files = listedFiles(volume);
    // A bad file number still accepts the command and reports kEnded in its status packet.
    if (fileNumber < 1 || fileNumber > files.size()) {
        sendStatusPacket(protocol::kEnded);
        return true;
    }
    const RootEntry& file = files[fileNumber - 1u];
    if (file.firstCluster() != 0) {
        auto chain = volume.chain(file.firstCluster());
        if (!chain) {
            // A damaged chain is left for a disk check; deleting half of it would lose track.
            sendStatusPacket(protocol::kEnded);
            return true;
        }
        volume.freeChain(*chain);
    }
    markDeleted(volume, file);
    volume.flush();
    sendStatusPacket(protocol::kDone);
    return true;
}

bool Firmware::formatMedium(Medium medium, const FaultPlan& faults,
                            std::uint64_t busBytesPerSecond) {
    auto mounted = MountedMedium::open(imagePath(medium));
    if (!mounted)
        return false;
    if (faults.formatEnd) {
        // With the fault, progress stops at the middle code: the middle element is 40, so 0, 20
        // and 40 are sent, then the fault code.
        for (std::uint8_t progress : kFormatProgress) {
            if (progress > kFormatProgress[kFormatProgress.size() / 2])
                break;
            sendStatusPacket(progress);
        }
        sendStatusPacket(*faults.formatEnd);
        return true;
    }
    // The new file system is written at once, so that the medium is sound whenever the host
    // stops listening; only the progress takes its time.
    std::random_device random;
    // A failed format reports kEnded after the same progress a successful one shows.
    const std::uint8_t result =
        formatVolume(*mounted->image, random()) ? protocol::kDone : protocol::kEnded;
    // A bus rate of 0 sends all progress and the result at once.
    if (busBytesPerSecond == 0) {
        for (std::uint8_t progress : kFormatProgress)
            sendStatusPacket(progress);
        sendStatusPacket(result);
        return true;
    }
    // Erasing takes as long as moving the whole medium over the bus.
    const double seconds = static_cast<double>(mounted->image->sectorCount()) *
                           protocol::kSectorBytes / static_cast<double>(busBytesPerSecond);
    sendFormatProgress(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::duration<double>(seconds)),
                       result);
    return true;
}

void Firmware::sendFormatProgress(std::chrono::nanoseconds duration, std::uint8_t result) {
    using namespace std::chrono_literals;
    // A packet at least this often keeps the host's read from timing out; no more than about
    // one per percent.
    const std::chrono::nanoseconds step =
        std::clamp<std::chrono::nanoseconds>(duration / 100, 20ms, 500ms);
    // Example: 8.4 seconds give an 84 ms step, while 1 second gives 10 ms, clamped to 20 ms.
    // Packet 0 goes out at once and the source is held until the first step.
    const auto start = ReplyStream::Clock::now();
    const auto end = start + duration;
    sendStatusPacket(0);
    reply_.holdSourceUntil(std::min(start + step, end));
    bool ended = false;
    long next = 1;
    reply_.setSource([this, start, end, duration, step, result, ended,
                      next](std::vector<std::uint8_t>& part) mutable {
        if (ended)
            return true;  // the reply is complete
        // Packet next is due at start + next * step; before the end it carries the elapsed
        // percentage capped at 99, so only the final packet carries result. With an 84 ms step
        // over 8.4 seconds, packet 50 carries 50.
        const auto due = start + next * step;
        std::uint8_t code = result;
        if (due < end) {
            code = static_cast<std::uint8_t>(std::min<long>(99, 100 * (next * step) / duration));
            ++next;
            reply_.holdSourceUntil(std::min(start + next * step, end));
        } else {
            ended = true;
        }
        part.assign(protocol::kStatusPacketBytes, 0);
        part[0] = code;
        return true;
    });
}

void Firmware::sendStatusPacket(std::uint8_t code) {
    std::array<std::uint8_t, protocol::kStatusPacketBytes> packet{};
    // The code sits in the first byte; the rest stays zero.
    packet[0] = code;
    reply_.append(packet, protocol::kSectorBytes);
}

}  // namespace player
