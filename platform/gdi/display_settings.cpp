/*
 * Turns display.ini into DisplaySettings and lets a process override the file.
 * currentDisplaySettings checks the override slot under its mutex and otherwise rereads and parses
 * the file on each call. parseDisplaySettings keeps the default for any absent or rejected key and
 * collects one message per rejection; currentDisplaySettings prints those messages to stderr.
 */
#include "platform/gdi/display_settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "platform/setup/ini_file.h"

namespace platform::gdi {
namespace {

constexpr std::array kDisplayDepths{1, 4, 8, 16, 24, 32};
constexpr int kBaseLogPixels = 96;
constexpr int kBaseLineHeight = 16;

// The process-wide override, guarded by its own mutex; when empty, the file is read.
struct OverrideSlot {
    std::mutex mutex;
    std::optional<DisplaySettings> settings;
};

OverrideSlot& overrideSlot() {
    static OverrideSlot instance;
    return instance;
}

std::optional<int> parseInteger(std::string_view text) {
    int value = 0;
    // from_chars skips no leading whitespace and takes no plus sign, and the end check rejects
    // trailing text, so "16px" and " 16" both give nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

int DisplaySettings::lineHeight() const {
    // Scales 16 pixels by logPixels / 96 to the nearest whole pixel: 120 gives 20, and 100 gives
    // (1600 + 48) / 96 = 17.
    return (kBaseLineHeight * logPixels + kBaseLogPixels / 2) / kBaseLogPixels;
}

bool isDisplayDepth(int bitsPerPixel) {
    return std::ranges::find(kDisplayDepths, bitsPerPixel) != kDisplayDepths.end();
}

ParsedDisplaySettings parseDisplaySettings(std::string_view iniText) {
    ParsedDisplaySettings parsed;
    const auto ini = setup::IniFile::parse(iniText);
    if (const auto text = ini.value("Display", "BitsPerPixel")) {
        const auto value = parseInteger(*text);
        if (value && isDisplayDepth(*value))
            parsed.settings.bitsPerPixel = *value;
        else
            parsed.errors.push_back("BitsPerPixel must be 1, 4, 8, 16, 24 or 32, not \"" + *text +
                                    "\"");
    }
    if (const auto text = ini.value("Display", "LogPixels")) {
        const auto value = parseInteger(*text);
        if (value && *value >= kMinLogPixels && *value <= kMaxLogPixels)
            parsed.settings.logPixels = *value;
        else
            parsed.errors.push_back("LogPixels must be a number from " +
                                    std::to_string(kMinLogPixels) + " to " +
                                    std::to_string(kMaxLogPixels) + ", not \"" + *text + "\"");
    }
    return parsed;
}

std::filesystem::path displaySettingsPath() {
    return systemRoot() / "display.ini";
}

DisplaySettings currentDisplaySettings() {
    {
        std::lock_guard lock(overrideSlot().mutex);
        if (overrideSlot().settings)
            return *overrideSlot().settings;
    }
    const auto path = displaySettingsPath();
    std::ifstream file(path, std::ios::binary);
    // A missing or unreadable file gives the defaults, 32 bits and 96 logical pixels, without any
    // message.
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    const auto parsed = parseDisplaySettings(text.str());
    for (const auto& error : parsed.errors)
        std::fprintf(stderr, "%s: %s; the default is used\n", path.c_str(), error.c_str());
    return parsed.settings;
}

ScopedDisplaySettings::ScopedDisplaySettings(DisplaySettings settings) {
    std::lock_guard lock(overrideSlot().mutex);
    // Keeps the earlier override, so nested scopes restore each other in reverse order as they are
    // destroyed.
    previous_ = std::exchange(overrideSlot().settings, settings);
}

ScopedDisplaySettings::~ScopedDisplaySettings() {
    std::lock_guard lock(overrideSlot().mutex);
    overrideSlot().settings = previous_;
}

}  // namespace platform::gdi
