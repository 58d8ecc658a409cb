/*
 * Decides which names the PC list shows under the type filter and formats a row's size.
 * listedByFilter takes extensionWithDot's result and, for the typed entry, typedPattern's result.
 */
#include "app/ui/pc_filter.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace ui {
namespace {

bool isOneOf(std::string_view extension, std::initializer_list<std::string_view> choices) {
    return std::find(choices.begin(), choices.end(), extension) != choices.end();
}

}  // namespace

// The last dot counts, so "a.b.mp3" gives ".mp3" and ".hidden" gives itself.
std::string_view extensionWithDot(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

std::optional<std::string> typedPattern(std::string_view text) {
    // A second dot rejects the text: "*.tar.gz" has its last dot at 4, and "*" alone has no dot at
    // all.
    if (text.empty() || text.front() != '*' || text.rfind('.') != 1)
        return std::nullopt;
    return std::string(text.substr(1));
}

bool listedByFilter(int filterIndex, std::string_view extension, std::string_view pattern) {
    switch (filterIndex) {
        case kAllFiles:
            return true;
        case kMusicFiles:
            return isOneOf(extension, {".mp3", ".MP3", ".MP2", ".mp2"});
        case kRecordings:
            return isOneOf(extension, {".rec", ".REC"});
        case kWaveFiles:
            return isOneOf(extension, {".wav", ".WAV"});
        case kTypedPattern:
            // ".*" lists every file; otherwise the match is exact, so ".OGG" does not match
            // ".ogg".
            return pattern == ".*" || extension == pattern;
        default:
            return false;
    }
}

std::string sizeText(std::uint64_t bytes) {
    std::array<char, 32> text{};
    // 1536 bytes give "1.50KB"; 4294969344 bytes keep only their low 2048 and give "2.00KB".
    const auto low = static_cast<std::uint32_t>(bytes);
    std::snprintf(text.data(), text.size(), "%.2fKB", static_cast<double>(low) / 1024.0);
    return text.data();
}

}  // namespace ui
