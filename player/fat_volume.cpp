/*
 * Mounts a FAT12/FAT16 volume from a block device and keeps its first allocation table and its
 * whole root directory in memory. mount reads the boot sector, derives the geometry and accepts
 * the volume only when FAT entry 0 carries the boot sector's media byte. Changes to table entries
 * and root slots touch only these copies and set per-sector dirty flags; flush writes the dirty
 * sectors back and clears the flags, while reload rereads both copies and drops the flags. Data
 * clusters bypass the copies and go straight to the device.
 */
#include "player/fat_volume.h"

#include <array>
#include <stdexcept>

#include "common/byte_order.h"
#include "player/fat_layout.h"

namespace player {

// A device with no sectors is refused before sector 0 is read.
std::optional<FatVolume> FatVolume::mount(BlockDevice& device) {
    if (device.sectorCount() == 0)
        return std::nullopt;
    std::array<std::uint8_t, protocol::kSectorBytes> boot{};
    device.read(0, boot);
    auto geometry = readGeometry(boot, device.sectorCount());
    if (!geometry)
        return std::nullopt;
    FatVolume volume(device, *geometry);
    // A table whose first entry does not carry the media mark is not a FAT this code trusts.
    if ((volume.fatEntry(0) & 0xFF) != boot[fat_layout::boot_sector::kMedia])
        return std::nullopt;
    return volume;
}

FatVolume::FatVolume(BlockDevice& device, const FatGeometry& geometry)
    : device_(&device), geometry_(geometry) {
    reload();
}

void FatVolume::reload() {
    // Only the first FAT copy is loaded; flush writes this one buffer over every copy.
    fat_.assign(std::size_t{geometry_.fatSectors} * protocol::kSectorBytes, 0);
    device_->read(geometry_.firstFatSector(), fat_);
    fatSectorDirty_.assign(geometry_.fatSectors, false);
    root_.assign(std::size_t{geometry_.rootSectors()} * protocol::kSectorBytes, 0);
    device_->read(geometry_.firstRootSector(), root_);
    rootSectorDirty_.assign(geometry_.rootSectors(), false);
}

std::uint32_t FatVolume::fatEntry(std::uint32_t cluster) const {
    if (geometry_.type == FatType::fat16)
        return common::loadLe16(std::span(fat_).subspan(cluster * 2));
    // FAT12 packs two 12-bit entries into three bytes, so an entry starts at cluster * 1.5 rounded
    // down. Cluster 2 reads bytes 3 and 4 and keeps the low 12 bits; cluster 3 reads bytes 4 and 5
    // and shifts right by 4.
    std::size_t offset = cluster + cluster / 2;
    std::uint32_t pair = common::loadLe16(std::span(fat_).subspan(offset));
    return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
}

void FatVolume::setFatEntry(std::uint32_t cluster, std::uint32_t value) {
    if (geometry_.type == FatType::fat16) {
        common::storeLe16(std::span(fat_).subspan(cluster * 2), static_cast<std::uint16_t>(value));
        markFatDirty(cluster * 2);
        markFatDirty(cluster * 2 + 1);
        return;
    }
    std::size_t offset = cluster + cluster / 2;
    std::uint32_t pair = common::loadLe16(std::span(fat_).subspan(offset));
    // The nibble this word shares with the neighbouring entry is kept: an odd cluster keeps the
    // low 4 bits, an even one the high 4.
    if ((cluster & 1) != 0)
        pair = (pair & 0x000F) | (value & 0xFFF) << 4;
    else
        pair = (pair & 0xF000) | (value & 0xFFF);
    common::storeLe16(std::span(fat_).subspan(offset), static_cast<std::uint16_t>(pair));
    // Both bytes are marked, since the word can straddle two sectors.
    markFatDirty(offset);
    markFatDirty(offset + 1);
}

void FatVolume::markFatDirty(std::size_t byteOffset) {
    fatSectorDirty_[byteOffset / protocol::kSectorBytes] = true;
}

bool FatVolume::isEndOfChain(std::uint32_t value) const {
    return value >= (geometry_.type == FatType::fat12 ? 0xFF8u : 0xFFF8u);
}

std::uint32_t FatVolume::endOfChainMark() const {
    return geometry_.type == FatType::fat12 ? 0xFFFu : 0xFFFFu;
}

std::uint32_t FatVolume::freeClusterCount() const {
    std::uint32_t count = 0;
    for (std::uint32_t c = kFirstDataCluster; c <= geometry_.lastCluster(); ++c)
        if (fatEntry(c) == 0)
            ++count;
    return count;
}

std::optional<std::vector<std::uint32_t>> FatVolume::findFreeClusters(std::uint32_t count) const {
    std::vector<std::uint32_t> found;
    found.reserve(count);
    for (std::uint32_t c = kFirstDataCluster; c <= geometry_.lastCluster() && found.size() < count;
         ++c)
        if (fatEntry(c) == 0)
            found.push_back(c);
    if (found.size() < count)
        return std::nullopt;
    return found;
}

std::optional<std::vector<std::uint32_t>> FatVolume::chain(std::uint32_t first) const {
    std::vector<std::uint32_t> clusters;
    std::uint32_t cluster = first;
    while (true) {
        // A chain longer than the volume's cluster count must revisit a cluster, so the length
        // test catches loops. A next value of 0 or 1 fails the range test. Example: first 5,
        // FAT[5] = 9, FAT[9] = end mark gives {5, 9}.
        if (cluster < kFirstDataCluster || cluster > geometry_.lastCluster() ||
            clusters.size() >= geometry_.clusterCount)
            return std::nullopt;
        clusters.push_back(cluster);
        std::uint32_t next = fatEntry(cluster);
        if (isEndOfChain(next))
            return clusters;
        cluster = next;
    }
}

void FatVolume::freeChain(std::span<const std::uint32_t> clusters) {
    // Only table entries change; the directory entry and the flush are left to the caller.
    for (std::uint32_t c : clusters)
        setFatEntry(c, 0);
}

void FatVolume::linkChain(std::span<const std::uint32_t> clusters) {
    // Each cluster points at the next and the last gets the end mark: {7, 8, 12} sets 7 to 8, 8 to
    // 12 and 12 to the mark. An empty span changes nothing.
    for (std::size_t i = 0; i < clusters.size(); ++i)
        setFatEntry(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : endOfChainMark());
}

// Writes through the returned span are not tracked; the caller must call markRootSlotDirty before
// flush.
std::span<std::uint8_t> FatVolume::rootSlot(std::size_t index) {
    return std::span(root_).subspan(index * kDirEntrySize, kDirEntrySize);
}

std::span<const std::uint8_t> FatVolume::rootSlot(std::size_t index) const {
    return std::span(root_).subspan(index * kDirEntrySize, kDirEntrySize);
}

void FatVolume::markRootSlotDirty(std::size_t index) {
    rootSectorDirty_[index * kDirEntrySize / protocol::kSectorBytes] = true;
}

void FatVolume::readCluster(std::uint32_t cluster, std::span<std::uint8_t> bytes) {
    if (bytes.size() != geometry_.clusterBytes())
        throw std::logic_error("cluster buffer of the wrong size");
    // The first sector is the data area start plus (cluster - 2) clusters: with data at sector 33
    // and 4 sectors per cluster, cluster 5 starts at sector 45.
    device_->read(geometry_.firstSectorOf(cluster), bytes);
}

void FatVolume::writeCluster(std::uint32_t cluster, std::span<const std::uint8_t> bytes) {
    if (bytes.size() != geometry_.clusterBytes())
        throw std::logic_error("cluster buffer of the wrong size");
    device_->write(geometry_.firstSectorOf(cluster), bytes);
}

void FatVolume::flush() {
    // Copy k of FAT sector s lies at firstFatSector + k * fatSectors + s; the flags are cleared
    // only after every copy has been written.
    for (std::uint32_t copy = 0; copy < geometry_.fatCount; ++copy)
        for (std::uint32_t s = 0; s < geometry_.fatSectors; ++s)
            if (fatSectorDirty_[s])
                device_->write(
                    geometry_.firstFatSector() + copy * geometry_.fatSectors + s,
                    std::span(fat_).subspan(s * protocol::kSectorBytes, protocol::kSectorBytes));
    fatSectorDirty_.assign(fatSectorDirty_.size(), false);
    for (std::uint32_t s = 0; s < geometry_.rootSectors(); ++s)
        if (rootSectorDirty_[s])
            device_->write(
                geometry_.firstRootSector() + s,
                std::span(root_).subspan(s * protocol::kSectorBytes, protocol::kSectorBytes));
    rootSectorDirty_.assign(rootSectorDirty_.size(), false);
}

}  // namespace player
