// The simulated machine's display settings: colour depth and the logical resolution that sets
// the default font's line height (normal fonts 96, large fonts 120).
//
// They are read from display.ini in the system root ($TAVRO_SYSTEM_ROOT, by default
// $XDG_DATA_HOME/tavro/system):
//   [Display]
//   BitsPerPixel=16
//   LogPixels=120
// A missing file or key gives the default; a bad value is reported on stderr and replaced by the
// default. A process may override the file (tests, the command-line tools).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/setup/system_root.h"

namespace platform::gdi {

inline constexpr int kNormalFontsLogPixels = 96;
inline constexpr int kLargeFontsLogPixels = 120;

struct DisplaySettings {
    int bitsPerPixel = 32;
    int logPixels = kNormalFontsLogPixels;

    // Height of the default font's line in pixels: 16 at 96 logical pixels per inch.
    int lineHeight() const;
    bool operator==(const DisplaySettings&) const = default;
};

// Depths a display can be set to (those that are not 8, 16, 24 or 32 exist for old hardware).
bool isDisplayDepth(int bitsPerPixel);
inline constexpr int kMinLogPixels = 48;
inline constexpr int kMaxLogPixels = 480;

struct ParsedDisplaySettings {
    DisplaySettings settings;
    std::vector<std::string> errors;  // one line per rejected value
};

ParsedDisplaySettings parseDisplaySettings(std::string_view iniText);

using setup::systemRoot;
std::filesystem::path displaySettingsPath();

// The override when one is set, otherwise the file's settings.
DisplaySettings currentDisplaySettings();

// Replaces the file's settings for the whole process while it lives.
class ScopedDisplaySettings {
public:
    explicit ScopedDisplaySettings(DisplaySettings settings);
    ~ScopedDisplaySettings();
    ScopedDisplaySettings(const ScopedDisplaySettings&) = delete;
    ScopedDisplaySettings& operator=(const ScopedDisplaySettings&) = delete;

private:
    std::optional<DisplaySettings> previous_;
};

}  // namespace platform::gdi
