#include "platform/gdi/display_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace platform::gdi {
namespace {

constexpr std::array kDisplayDepths{1, 4, 8, 16, 24, 32};
constexpr int kBaseLogPixels = 96;
constexpr int kBaseLineHeight = 16;

struct OverrideSlot {
    std::mutex mutex;
    std::optional<DisplaySettings> settings;
};

OverrideSlot& overrideSlot() {
    static OverrideSlot instance;
    return instance;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::optional<int> parseInteger(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

int DisplaySettings::lineHeight() const {
    return (kBaseLineHeight * logPixels + kBaseLogPixels / 2) / kBaseLogPixels;
}

bool isDisplayDepth(int bitsPerPixel) {
    return std::ranges::find(kDisplayDepths, bitsPerPixel) != kDisplayDepths.end();
}

ParsedDisplaySettings parseDisplaySettings(std::string_view iniText) {
    ParsedDisplaySettings parsed;
    bool inDisplaySection = false;
    std::istringstream lines{std::string(iniText)};
    std::string rawLine;
    while (std::getline(lines, rawLine)) {
        const std::string_view line = trim(rawLine);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inDisplaySection = equalsIgnoringCase(line, "[Display]");
            continue;
        }
        const auto equals = line.find('=');
        if (!inDisplaySection || equals == std::string_view::npos)
            continue;
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view text = trim(line.substr(equals + 1));
        const auto value = parseInteger(text);
        if (equalsIgnoringCase(key, "BitsPerPixel")) {
            if (value && isDisplayDepth(*value))
                parsed.settings.bitsPerPixel = *value;
            else
                parsed.errors.push_back("BitsPerPixel must be 1, 4, 8, 16, 24 or 32, not \"" +
                                        std::string(text) + "\"");
        } else if (equalsIgnoringCase(key, "LogPixels")) {
            if (value && *value >= kMinLogPixels && *value <= kMaxLogPixels)
                parsed.settings.logPixels = *value;
            else
                parsed.errors.push_back(
                    "LogPixels must be a number from " + std::to_string(kMinLogPixels) + " to " +
                    std::to_string(kMaxLogPixels) + ", not \"" + std::string(text) + "\"");
        }
    }
    return parsed;
}

std::filesystem::path systemRoot() {
    if (const char* root = std::getenv("TAVRO_SYSTEM_ROOT"); root != nullptr && *root != '\0')
        return root;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0')
        return std::filesystem::path(data) / "tavro" / "system";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share" / "tavro" /
           "system";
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
    std::ifstream file(path);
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
    previous_ = std::exchange(overrideSlot().settings, settings);
}

ScopedDisplaySettings::~ScopedDisplaySettings() {
    std::lock_guard lock(overrideSlot().mutex);
    overrideSlot().settings = previous_;
}

}  // namespace platform::gdi
