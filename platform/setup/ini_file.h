// The INI text of a private profile: "[Section]" lines, "Key=Value" lines and comment lines
// starting with ";" (or "#"). Section and key names compare without regard to case; where a name
// occurs twice, the first occurrence counts. Names and values are trimmed of blanks, and a value
// enclosed in matching double or single quotes loses them. Lines before the first section and
// lines without "=" belong to no key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::setup {

class IniFile {
public:
    static IniFile parse(std::string_view text);
    // Nothing when the file is absent or cannot be read.
    static std::optional<IniFile> load(const std::filesystem::path& path);

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // Section names in file order, each once.
    std::vector<std::string> sectionNames() const;
    // Key names of a section in file order, each once; empty when there is no such section.
    std::vector<std::string> keyNames(std::string_view section) const;

    // Replaces the value of the key (its first occurrence) or adds the key, and the section.
    void set(std::string_view section, std::string_view key, std::string_view value);
    std::string text() const;
    // Written to a temporary file beside the target and renamed, so a reader never sees half a
    // file. Throws std::system_error when the file cannot be written.
    void save(const std::filesystem::path& path) const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    const Section* findSection(std::string_view name) const;
    Section& sectionFor(std::string_view name);

    std::vector<Section> sections_;
};

}  // namespace platform::setup
