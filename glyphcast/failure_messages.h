// The message shown for each way Glyphcast can fail.
#pragma once

#include <array>
#include <cstddef>

namespace glyphcast {

enum class Failure {
    BitmapCreation,
    BitmapSelection,
    BitmapDescription,
    Memory,
    PixelReadBack,
    ColourDepth,
    FontSize,
};

// messageFor indexes this by Failure's value, so its seven entries must keep the order of
// Failure's seven enumerators, one message each.
inline constexpr std::array<const char*, 7> kFailureMessages{
    "hbmScreen",
    "Compatible Bitmap Selection",
    "GetObject",
    "Memory Allocated Error!",
    "GetDIBits Error!",
    "Pease set 8, 16, 24 or 32 Color!",
    "Pease set general fonts size!",
};

constexpr const char* messageFor(Failure failure) {
    return kFailureMessages[static_cast<std::size_t>(failure)];
}

}  // namespace glyphcast
