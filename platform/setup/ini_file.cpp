/*
 * Parses INI text into sections of key and value entries, answers lookups, and rewrites the whole
 * text. parse and set both reach sections through sectionFor, which reuses the first section whose
 * name matches without regard to case, so a repeated section's entries join the first one. text
 * writes only sections and entries, so comments, lines without "=" and lines before the first
 * section are lost by a load, set and save.
 */
#include "platform/setup/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "common/atomic_file.h"
#include "common/text.h"
#include "platform/setup/text_file.h"

namespace platform::setup {
namespace {

std::string_view unquote(std::string_view value) {
    // Strips one pair of matching quotes only: 'a' becomes a, while a mismatched 'a" or a single
    // quote character stays as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// The value as written after "=": quoted when reading it back would otherwise change it (blanks at
// either end, or matching quotes around it).
std::string writtenValue(std::string_view value) {
    // Example: x is written bare; " x" is written inside quotes, which parse trims outside of and
    // then strips back to " x"; a value that already has quotes, "a", gets a second pair, and
    // reading removes only the outer one.
    if (common::trim(value) == value && unquote(value) == value)
        return std::string(value);
    return "\"" + std::string(value) + "\"";
}

// Called only on trimmed lines already known to be non-empty, since front() needs a character.
bool isComment(std::string_view line) {
    return line.front() == ';' || line.front() == '#';
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
    IniFile ini;
    Section* current = nullptr;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = common::trim(text.substr(0, end));
        // The last line needs no newline: when none is found the whole rest is consumed and the
        // loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || isComment(line))
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // The name runs to the first "]", or to the end of the line when there is none;
            // anything after "]" is ignored.
            const auto name = common::trim(line.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            current = &ini.sectionFor(name);
            continue;
        }
        const auto equals = line.find('=');
        if (current == nullptr || equals == std::string_view::npos)
            continue;
        // Only the first "=" splits, so "a=b=c" gives key a and value b=c.
        current->entries.push_back({std::string(common::trim(line.substr(0, equals))),
                                    std::string(unquote(common::trim(line.substr(equals + 1))))});
    }
    return ini;
}

std::optional<IniFile> IniFile::load(const std::filesystem::path& path) {
    const auto text = readTextFile(path);
    if (!text)
        return std::nullopt;
    return parse(*text);
}

const IniFile::Section* IniFile::findSection(std::string_view name) const {
    const auto found = std::ranges::find_if(sections_, [&](const Section& section) {
        return common::equalsNoCase(section.name, name);
    });
    return found == sections_.end() ? nullptr : &*found;
}

IniFile::Section& IniFile::sectionFor(std::string_view name) {
    if (const Section* found = findSection(name))
        return const_cast<Section&>(*found);
    // New sections go at the end, which keeps file order for sectionNames and text.
    return sections_.emplace_back(Section{std::string(name), {}});
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    const Section* found = findSection(section);
    if (found == nullptr)
        return std::nullopt;
    for (const auto& entry : found->entries)
        if (common::equalsNoCase(entry.key, key))
            return entry.value;
    return std::nullopt;
}

std::vector<std::string> IniFile::sectionNames() const {
    std::vector<std::string> names;
    for (const auto& section : sections_)
        names.push_back(section.name);
    return names;
}

std::vector<std::string> IniFile::keyNames(std::string_view section) const {
    std::vector<std::string> names;
    const Section* found = findSection(section);
    if (found == nullptr)
        return names;
    for (const auto& entry : found->entries)
        if (std::ranges::none_of(names, [&](const std::string& name) {
                return common::equalsNoCase(name, entry.key);
            }))
            names.push_back(entry.key);
    return names;
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    Section& target = sectionFor(section);
    for (auto& entry : target.entries) {
        if (common::equalsNoCase(entry.key, key)) {
            // Only the first matching entry changes; a later duplicate keeps its old value, but
            // value never returns it.
            entry.value = value;
            return;
        }
    }
    target.entries.push_back({std::string(key), std::string(value)});
}

std::string IniFile::text() const {
    std::string out;
    for (const auto& section : sections_) {
        out += "[" + section.name + "]\n";
        for (const auto& entry : section.entries)
            out += entry.key + "=" + writtenValue(entry.value) + "\n";
    }
    return out;
}

void IniFile::save(const std::filesystem::path& path) const {
    common::AtomicFile file(path);
    // Any failure of the temporary file, its write or its commit throws with the AtomicFile's
    // error code and the target path as message.
    if (!file.valid() || !file.write(text()) ||
        !file.commit(common::AtomicFile::Replace::yes, common::AtomicFile::Durability::flushed))
        throw std::system_error(file.error(), std::generic_category(), path.string());
}

}  // namespace platform::setup
