// What the status command reports for one medium: its MediumStatusBlock and directory sectors.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "player/fat_volume.h"
#include "player/medium.h"
#include "player/root_directory.h"

namespace player {

using StatusBlock = std::array<std::uint8_t, protocol::kSectorBytes>;

// The files the PC lists, in listing order: file number n is element n - 1.
std::vector<RootEntry> listedFiles(const FatVolume& volume);

// The root directory as the PC reads it: whole sectors up to the one with the end mark. Listed
// files appear in the PC's form when their long name fits it, otherwise as FAT stores them; an
// empty file gets a nonzero first cluster so that the PC lists it; every other live slot
// (subdirectory, label, long-name part) gets first cluster 0 so that the PC skips it.
std::vector<std::uint8_t> directorySectors(const FatVolume& volume);

// The status block of a medium; volume is null for a medium without a usable file system.
StatusBlock statusBlock(Medium medium, const FatVolume* volume, std::uint32_t deviceSectors,
                        bool last);

// The first-cluster value that stands for "empty file" in the listing.
inline constexpr std::uint16_t kEmptyFileClusterMark = 0xFFFF;

}  // namespace player
