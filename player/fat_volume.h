// A mounted FAT12/FAT16 volume: its allocation table and root directory held in memory, read
// from and written back to a block device. Knows clusters and directory slots, not file names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "player/block_device.h"
#include "player/fat_geometry.h"

namespace player {

class FatVolume {
public:
    // Nothing when the device holds no usable FAT12/FAT16 file system.
    static std::optional<FatVolume> mount(BlockDevice& device);

    const FatGeometry& geometry() const { return geometry_; }

    // Allocation table.
    std::uint32_t fatEntry(std::uint32_t cluster) const;
    void setFatEntry(std::uint32_t cluster, std::uint32_t value);
    bool isEndOfChain(std::uint32_t value) const;
    std::uint32_t endOfChainMark() const;
    std::uint32_t freeClusterCount() const;
    // The first count free clusters in ascending order; nothing when there are fewer.
    std::optional<std::vector<std::uint32_t>> findFreeClusters(std::uint32_t count) const;
    // The clusters of the chain starting at first; nothing when the chain leaves the volume,
    // loops, or ends in a free or reserved entry.
    std::optional<std::vector<std::uint32_t>> chain(std::uint32_t first) const;
    void freeChain(std::span<const std::uint32_t> clusters);
    // Links clusters into one chain ending in the end-of-chain mark.
    void linkChain(std::span<const std::uint32_t> clusters);

    // Root directory: rootEntries slots of 32 bytes.
    std::span<std::uint8_t> rootSlot(std::size_t index);
    std::span<const std::uint8_t> rootSlot(std::size_t index) const;
    std::size_t rootSlotCount() const { return geometry_.rootEntries; }
    void markRootSlotDirty(std::size_t index);

    // Data clusters, read and written straight on the device.
    void readCluster(std::uint32_t cluster, std::span<std::uint8_t> bytes);
    void writeCluster(std::uint32_t cluster, std::span<const std::uint8_t> bytes);

    // Writes the changed sectors of every FAT copy, then the changed root directory sectors.
    void flush();
    // Forgets changes that were not flushed.
    void reload();

private:
    FatVolume(BlockDevice& device, const FatGeometry& geometry);
    void markFatDirty(std::size_t byteOffset);

    BlockDevice* device_;
    FatGeometry geometry_;
    std::vector<std::uint8_t> fat_;
    std::vector<bool> fatSectorDirty_;
    std::vector<std::uint8_t> root_;
    std::vector<bool> rootSectorDirty_;
};

}  // namespace player
