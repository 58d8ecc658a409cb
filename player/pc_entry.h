// The DirectoryEntry as the PC side knows it: the entry the PC writes after a file's data
// (a name of up to 22 characters, its tail in bytes 11 to 24) and the form in which the listing
// shows a long-named file back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "player/long_name.h"

namespace player {

struct WrittenEntry {
    std::string name;  // base name, then "." and the extension when there is one
    std::uint32_t size = 0;
};

// The name and size of an entry the PC wrote; nothing when the entry is not one (empty or
// deleted name, control or forbidden characters, no NUL in byte 25).
std::optional<WrittenEntry> decodeWrittenEntry(std::span<const std::uint8_t> entry);

// The entry in the PC's form for the file name with the given first cluster and size; nothing
// when the name does not fit that form (base name over 22 characters, a long extension after a
// base name of 8 or more, characters outside 8 bits).
std::optional<DirSlot> listingEntry(std::u16string_view name, std::uint16_t firstCluster,
                                    std::uint32_t size);

}  // namespace player
