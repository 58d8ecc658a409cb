// Long file names on FAT: the 8.3 short name that stands for a long one, and the long-name
// slots that carry it (13 UCS-2 characters each, before the short entry, last part first).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace player {

using ShortName = std::array<std::uint8_t, 11>;  // 8 name bytes, 3 extension bytes, space-padded
using DirSlot = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kLongNameCharsPerSlot = 13;
inline constexpr std::size_t kMaxLongNameLength = 255;
inline constexpr std::uint8_t kLongNameAttribute = 0x0F;
inline constexpr std::uint8_t kLastLongNameSlot = 0x40;

std::uint8_t shortNameChecksum(const ShortName& name);

// Whether name may be stored as a long name: not empty, at most 255 characters, no control
// characters, none of \ / : * ? " < > |, not only dots and spaces, no trailing dot or space.
bool isValidLongName(std::u16string_view name);

// The short name for longName that taken(candidate) reports free: the name itself when it is
// already a valid upper-case 8.3 name, otherwise the usual basis name with a "~N" tail.
// Nothing when no free name is left.
std::optional<ShortName> makeShortName(std::u16string_view longName,
                                       const std::function<bool(const ShortName&)>& taken);

// The slots that carry name for the entry with shortName, in directory order.
std::vector<DirSlot> makeLongNameSlots(std::u16string_view name, const ShortName& shortName);

// The characters of one long-name slot (up to its terminator).
std::u16string longNameSlotChars(std::span<const std::uint8_t> slot);

// "NAME.EXT" of a short name, without padding.
std::string shortNameText(const ShortName& name);

// Case-insensitive comparison as FAT names compare (ASCII and Latin-1 letters).
bool sameFileName(std::u16string_view a, std::u16string_view b);

// 8-bit names as the PC sends them are Latin-1; characters beyond that come back as '_'.
std::u16string widenName(std::string_view name);
std::string narrowName(std::u16string_view name);

}  // namespace player
