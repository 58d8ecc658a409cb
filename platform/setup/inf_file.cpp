/*
 * Parses INF text into case-insensitively named sections of lines, each holding a key and its
 * comma-separated values, with %name% tokens replaced from [Strings]. It also writes and reads a
 * compact binary form of the parsed file: a magic tag, a version, the original path, then counts
 * and length-prefixed strings in little-endian order. Lookups follow [Manufacturer] to its models
 * sections, and from those to hardware ids and to the AddService line of an install section's
 * ".Services" section. serviceForHardwareId applies that lookup across every .inf file in a
 * directory.
 */
#include "platform/setup/inf_file.h"

#include <algorithm>
#include <array>
#include <map>

#include "common/text.h"
#include "platform/setup/text_file.h"

#include "platform/setup/ini_file.h"

namespace platform::setup {
namespace {

// The compiled form begins with these four bytes followed by kCompiledVersion; loadCompiled
// rejects any other magic or version.
constexpr std::array<std::uint8_t, 4> kCompiledMagic{'T', 'P', 'N', 'F'};
constexpr std::uint32_t kCompiledVersion = 1;

// The line without its comment; a ";" inside double quotes is text.
std::string_view withoutComment(std::string_view line) {
    bool quoted = false;
    // Quote state flips at each double quote, so for `a = "x;y" ; c` the cut falls at the second
    // ";" and `a = "x;y" ` is kept.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ';' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

// One value: trimmed, surrounding quotes removed, "" inside quotes standing for one quote.
std::string unquote(std::string_view value) {
    value = common::trim(value);
    // Text that is not wrapped in quotes at both ends is returned trimmed but otherwise unchanged,
    // so `"abc` stays `"abc`.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return std::string(value);
    std::string text;
    value = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < value.size(); ++i) {
        text += value[i];
        // The second quote of a doubled pair is skipped, so `"a""b"` becomes a"b.
        if (value[i] == '"' && i + 1 < value.size() && value[i + 1] == '"')
            ++i;
    }
    return text;
}

// Splits at commas outside quotes, then unquotes each piece. The loop runs one past the end to
// flush the last value, so empty text yields one empty value and `a,,b` yields three values with
// an empty middle one.
std::vector<std::string> splitValues(std::string_view text) {
    std::vector<std::string> values;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '"')
            quoted = !quoted;
        if (i == text.size() || (text[i] == ',' && !quoted)) {
            values.push_back(unquote(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    return values;
}

// "%name%" replaced by the [Strings] entry; "%%" is one percent sign; unknown tokens stay.
std::string substitute(const std::string& text, const std::map<std::string, std::string>& strings) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" with no later "%" is copied as plain text.
        const auto close = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
        if (close == std::string::npos) {
            out += text[i];
            continue;
        }
        // The name is lowercased so it matches the [Strings] keys, which parse also lowercases;
        // "%Maker%" and "%maker%" find the same entry.
        const std::string name = common::toLower(text.substr(i + 1, close - i - 1));
        if (name.empty())
            out += '%';
        else if (const auto found = strings.find(name); found != strings.end())
            out += found->second;
        else
            out += text.substr(i, close - i + 1);
        // Jumps to the closing "%"; the loop's ++i then moves past it, so "%%x" gives "%x".
        i = close;
    }
    return out;
}

// Least significant byte first: 0x01020304 is written as 04 03 02 01.
void putNumber(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A four-byte length followed by the raw bytes, with no terminator.
void putString(std::vector<std::uint8_t>& out, std::string_view text) {
    putNumber(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Reads the compiled form front to back; every read past the end makes it fail.
class CompiledReader {
public:
    explicit CompiledReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<std::uint32_t> number() {
        if (bytes_.size() < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        // Rebuilds the number from byte 3 down to byte 0, the reverse of putNumber's order.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | bytes_[static_cast<std::size_t>(i)];
        bytes_ = bytes_.subspan(4);
        return value;
    }
    std::optional<std::string> string() {
        const auto size = number();
        // A length larger than the bytes left fails instead of reading past the end.
        if (!size || *size > bytes_.size())
            return std::nullopt;
        std::string text(bytes_.begin(), bytes_.begin() + *size);
        bytes_ = bytes_.subspan(*size);
        return text;
    }
    bool atEnd() const { return bytes_.empty(); }
    // A count of items that each take at least four bytes cannot exceed what is left.
    bool plausibleCount(std::uint32_t count) const { return count <= bytes_.size() / 4; }

private:
    std::span<const std::uint8_t> bytes_;
};

}  // namespace

// Works in two passes: the first records each line's section index and its unsplit value text, and
// the second splits and substitutes. Because of this, a [Strings] section placed after the lines
// that use it still applies.
InfFile InfFile::parse(std::string_view text) {
    struct RawLine {
        std::size_t section;
        std::string key;
        std::string values;
    };
    InfFile inf;
    std::vector<RawLine> raw;
    std::optional<std::size_t> current;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = common::trim(withoutComment(text.substr(0, end)));
        // A last line with no newline is consumed whole, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty())
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // Without a "]", the rest of the line becomes the section name.
            const auto name = std::string(common::trim(line.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
            const auto found = std::ranges::find_if(inf.sections_, [&](const InfSection& s) {
                return common::equalsNoCase(s.name, name);
            });
            // The index is taken before any push_back; for a new section it equals the old size,
            // which is where the new section lands. A repeated header, such as [version] after
            // [Version], adds to the existing section.
            current = static_cast<std::size_t>(found - inf.sections_.begin());
            if (found == inf.sections_.end())
                inf.sections_.push_back({name, {}});
            continue;
        }
        // Lines before the first section header are dropped.
        if (!current)
            continue;
        const auto equals = line.find('=');
        // A line without "=" gets an empty key, and the whole line becomes its values.
        if (equals == std::string_view::npos)
            raw.push_back({*current, {}, std::string(line)});
        else
            raw.push_back(
                {*current, unquote(line.substr(0, equals)), std::string(line.substr(equals + 1))});
    }
    std::map<std::string, std::string> strings;
    if (const InfSection* found = inf.section("Strings")) {
        const auto index = static_cast<std::size_t>(found - inf.sections_.data());
        for (const auto& line : raw) {
            if (line.section != index || line.key.empty())
                continue;
            // emplace keeps the first definition of a duplicate key. The value is unquoted whole
            // rather than split, so commas in it are kept.
            strings.emplace(common::toLower(line.key), unquote(line.values));
        }
    }
    for (const auto& line : raw) {
        // Keys are substituted too, but only after every string is known.
        InfLine parsed{substitute(line.key, strings), {}};
        for (const auto& value : splitValues(line.values))
            parsed.values.push_back(substitute(value, strings));
        inf.sections_[line.section].lines.push_back(std::move(parsed));
    }
    return inf;
}

std::optional<InfFile> InfFile::load(const std::filesystem::path& path) {
    const auto text = readTextFile(path);
    if (!text)
        return std::nullopt;
    return parse(*text);
}

// Layout: magic, version, original path, section count, then for each section its name and line
// count, and for each line its key, value count and values.
std::vector<std::uint8_t> InfFile::compile(std::string_view originalPath) const {
    std::vector<std::uint8_t> out(kCompiledMagic.begin(), kCompiledMagic.end());
    putNumber(out, kCompiledVersion);
    putString(out, originalPath);
    putNumber(out, static_cast<std::uint32_t>(sections_.size()));
    for (const auto& section : sections_) {
        putString(out, section.name);
        putNumber(out, static_cast<std::uint32_t>(section.lines.size()));
        for (const auto& line : section.lines) {
            putString(out, line.key);
            putNumber(out, static_cast<std::uint32_t>(line.values.size()));
            for (const auto& value : line.values)
                putString(out, value);
        }
    }
    return out;
}

std::optional<InfFile> InfFile::loadCompiled(std::span<const std::uint8_t> bytes,
                                             std::string* originalPath) {
    if (bytes.size() < kCompiledMagic.size() ||
        !std::ranges::equal(bytes.first(kCompiledMagic.size()), kCompiledMagic))
        return std::nullopt;
    CompiledReader reader(bytes.subspan(kCompiledMagic.size()));
    const auto version = reader.number();
    const auto path = reader.string();
    const auto sectionCount = reader.number();
    // A missing version is also unequal to kCompiledVersion. Each count is checked against the
    // bytes left before its loop, so a huge count fails at once rather than looping.
    if (version != kCompiledVersion || !path || !sectionCount ||
        !reader.plausibleCount(*sectionCount))
        return std::nullopt;
    InfFile inf;
    for (std::uint32_t s = 0; s < *sectionCount; ++s) {
        auto name = reader.string();
        const auto lineCount = reader.number();
        if (!name || !lineCount || !reader.plausibleCount(*lineCount))
            return std::nullopt;
        InfSection section{std::move(*name), {}};
        for (std::uint32_t l = 0; l < *lineCount; ++l) {
            auto key = reader.string();
            const auto valueCount = reader.number();
            if (!key || !valueCount || !reader.plausibleCount(*valueCount))
                return std::nullopt;
            InfLine line{std::move(*key), {}};
            for (std::uint32_t v = 0; v < *valueCount; ++v) {
                auto value = reader.string();
                if (!value)
                    return std::nullopt;
                line.values.push_back(std::move(*value));
            }
            section.lines.push_back(std::move(line));
        }
        inf.sections_.push_back(std::move(section));
    }
    // Trailing bytes after the last section make the whole read fail.
    if (!reader.atEnd())
        return std::nullopt;
    // The original path is written only on success.
    if (originalPath != nullptr)
        *originalPath = *path;
    return inf;
}

const InfSection* InfFile::section(std::string_view name) const {
    const auto found = std::ranges::find_if(
        sections_, [&](const InfSection& s) { return common::equalsNoCase(s.name, name); });
    return found == sections_.end() ? nullptr : &*found;
}

bool InfFile::hasSignature() const {
    const InfSection* version = section("Version");
    return version != nullptr && std::ranges::any_of(version->lines, [](const InfLine& line) {
               // A Signature key counts only when its first value is non-empty.
               return common::equalsNoCase(line.key, "Signature") && !line.values.empty() &&
                      !line.values.front().empty();
           });
}

// A manufacturer line names a models section and, after it, decorations: "Models, NTx86"
// stands for the sections "Models" and "Models.NTx86".
std::vector<std::string> InfFile::modelsSections() const {
    std::vector<std::string> names;
    const InfSection* manufacturer = section("Manufacturer");
    if (manufacturer == nullptr)
        return names;
    for (const auto& line : manufacturer->lines) {
        // Manufacturer lines with no models section name are skipped.
        if (line.values.empty() || line.values.front().empty())
            continue;
        names.push_back(line.values.front());
        for (std::size_t i = 1; i < line.values.size(); ++i)
            names.push_back(line.values.front() + "." + line.values[i]);
    }
    return names;
}

// Collects values from index 1 on, because value 0 is the install section name. Empty ids are
// skipped, duplicates are kept, and listed sections that do not exist contribute nothing.
std::vector<std::string> InfFile::hardwareIds() const {
    std::vector<std::string> ids;
    for (const auto& name : modelsSections())
        if (const InfSection* models = section(name))
            for (const auto& line : models->lines)
                for (std::size_t i = 1; i < line.values.size(); ++i)
                    if (!line.values[i].empty())
                        ids.push_back(line.values[i]);
    return ids;
}

// The first models line that lists the id decides the result. For a line `Dev = Dev_Inst, USB\x`,
// the service is the first value of the first non-empty AddService line in [Dev_Inst.Services]. If
// that section or line is missing, the result is nullopt, and later lines are not searched.
std::optional<std::string> InfFile::serviceFor(std::string_view hardwareId) const {
    for (const auto& name : modelsSections()) {
        const InfSection* models = section(name);
        if (models == nullptr)
            continue;
        for (const auto& line : models->lines) {
            const bool lists = line.values.size() > 1 &&
                               std::ranges::any_of(line.values.begin() + 1, line.values.end(),
                                                   [&](const std::string& id) {
                                                       return common::equalsNoCase(id, hardwareId);
                                                   });
            if (!lists)
                continue;
            const InfSection* services = section(line.values.front() + ".Services");
            if (services == nullptr)
                return std::nullopt;
            for (const auto& service : services->lines)
                if (common::equalsNoCase(service.key, "AddService") && !service.values.empty() &&
                    !service.values.front().empty())
                    return service.values.front();
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> serviceForHardwareId(const std::filesystem::path& infDirectory,
                                                std::string_view hardwareId) {
    std::error_code error;
    std::vector<std::filesystem::path> infs;
    // Errors from iteration go to error rather than throwing, so a missing directory yields no
    // service.
    for (const auto& entry : std::filesystem::directory_iterator(infDirectory, error))
        if (entry.is_regular_file(error) &&
            common::equalsNoCase(entry.path().extension().string(), ".inf"))
            infs.push_back(entry.path());
    // Sorting makes the order fixed: the first INF by path that names a service wins, and files
    // that cannot be read are skipped.
    std::ranges::sort(infs);
    for (const auto& path : infs)
        if (const auto inf = InfFile::load(path))
            if (auto service = inf->serviceFor(hardwareId))
                return service;
    return std::nullopt;
}

}  // namespace platform::setup
