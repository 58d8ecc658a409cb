// The files of a volume's root directory: reading entries with their long names, adding a file
// entry (with long-name slots) and deleting one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "player/fat_volume.h"
#include "player/long_name.h"

namespace player {

namespace attribute {
inline constexpr std::uint8_t readOnly = 0x01;
inline constexpr std::uint8_t hidden = 0x02;
inline constexpr std::uint8_t system = 0x04;
inline constexpr std::uint8_t volumeLabel = 0x08;
inline constexpr std::uint8_t directory = 0x10;
inline constexpr std::uint8_t archive = 0x20;
}  // namespace attribute

inline constexpr std::uint8_t kDeletedMark = 0xE5;
inline constexpr std::uint8_t kEndOfDirectory = 0x00;

// One short entry of the root directory (a file, a subdirectory or the volume label) with the
// long name attached to it, if a valid one precedes it.
struct RootEntry {
    std::size_t firstSlot = 0;  // the first long-name slot, or shortSlot when there is none
    std::size_t shortSlot = 0;
    DirSlot raw{};
    std::optional<std::u16string> longName;

    ShortName shortName() const;
    std::uint8_t attributes() const { return raw[11]; }
    std::uint32_t firstCluster() const;
    std::uint32_t size() const;
    bool isFile() const {
        return (attributes() & (attribute::directory | attribute::volumeLabel)) == 0;
    }
    // The long name, or the short name as "NAME.EXT".
    std::u16string name() const;
};

// Every live short entry up to the end-of-directory mark, in slot order.
std::vector<RootEntry> scanRoot(const FatVolume& volume);

// The first run of count free slots (deleted or beyond the end mark), or nothing.
std::optional<std::size_t> findFreeSlotRun(const FatVolume& volume, std::size_t count);

struct FatTimestamp {
    std::uint16_t date;
    std::uint16_t time;
};
FatTimestamp currentFatTimestamp();

// Slots for a new file entry named name: long-name slots (always, so that the name keeps its
// exact spelling) and the short entry with a generated unique short name. Nothing when name is
// not a valid file name or no short name is free.
std::optional<std::vector<DirSlot>> makeFileSlots(const FatVolume& volume, std::u16string_view name,
                                                  std::uint32_t firstCluster, std::uint32_t size,
                                                  FatTimestamp stamp);

// Marks the entry's slots deleted in the volume's root (not flushed).
void markDeleted(FatVolume& volume, const RootEntry& entry);

}  // namespace player
