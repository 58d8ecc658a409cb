/*
 * Keeps INI text in maps whose section and key names compare without regard to case. parse walks
 * the text line by line, load feeds a whole file to parse, and text rebuilds the file in map
 * order. save writes that text through a temporary file. A repeated key in one section keeps its
 * last value, and comments and the original line order are lost on a round trip.
 */
#include "player/ini_file.h"

#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

namespace player {

using common::trim;

IniFile IniFile::parse(std::string_view text) {
    IniFile ini;
    std::string section;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // Without a newline the rest of the text is the last line, and all of it is consumed;
        // otherwise the newline itself is dropped too.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        auto equals = line.find('=');
        // A line that is neither a header nor holds '=' is skipped. The split is at the first '=',
        // so "a=b=c" gives key "a" and value "b=c".
        if (equals == std::string_view::npos)
            continue;
        ini.set(section, trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
    return ini;
}

IniFile IniFile::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    auto s = sections_.find(section);
    if (s == sections_.end())
        return std::nullopt;
    auto k = s->second.find(key);
    if (k == s->second.end())
        return std::nullopt;
    return k->second;
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    sections_[std::string(section)].insert_or_assign(std::string(key), std::string(value));
}

std::string IniFile::text() const {
    std::string out;
    for (const auto& [name, keys] : sections_) {
        out += "[" + name + "]\n";
        for (const auto& [key, value] : keys)
            out += key + "=" + value + "\n";
    }
    return out;
}

void IniFile::save(const std::filesystem::path& path) const {
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text();
        // The rename comes only after the stream has closed at the end of the block, so the file
        // renamed into place holds all the text.
        if (!out.flush())
            throw std::system_error(errno, std::generic_category(), temporary.string());
    }
    std::filesystem::rename(temporary, path);
}

}  // namespace player
