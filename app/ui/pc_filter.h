// The type filter of the PC list and the texts of its rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ui {

// Entries of the type filter's list, and the typed pattern.
enum FilterIndex : int {
    kAllFiles = 0,
    kMusicFiles = 1,
    kRecordings = 2,
    kWaveFiles = 3,
    kTypedPattern = 6,
};

inline constexpr const char* kFilterEntries[] = {"*.*", "*.mp3", "*.rec", "*.wav"};

// The name from its last dot, dot included; empty when it has none.
std::string_view extensionWithDot(std::string_view name);

// The pattern of a typed filter text: the text without its leading star, when the text begins
// with a star and its last dot is its second character ("*.ogg" -> ".ogg", "*.*" -> ".*").
std::optional<std::string> typedPattern(std::string_view text);

// Whether a file with this extension (dot included, exact case) is listed.
bool listedByFilter(int filterIndex, std::string_view extension, std::string_view pattern);

// "%.2fKB" of the low 32 bits of the size, in KiB.
std::string sizeText(std::uint64_t bytes);

}  // namespace ui
