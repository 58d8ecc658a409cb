// A small INI-like text: "[Section]" lines, "Key=Value" lines, ";" or "#" comments. Keys and
// section names compare without regard to case; values keep their text, trimmed of spaces.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace player {

class IniFile {
public:
    static IniFile parse(std::string_view text);
    // An absent or unreadable file reads as empty.
    static IniFile load(const std::filesystem::path& path);

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    void set(std::string_view section, std::string_view key, std::string_view value);
    std::string text() const;
    // Written to a temporary file and renamed, so a reader never sees half a file.
    void save(const std::filesystem::path& path) const;

private:
    using Section = std::map<std::string, std::string, common::LessNoCase>;
    std::map<std::string, Section, common::LessNoCase> sections_;
};

}  // namespace player
