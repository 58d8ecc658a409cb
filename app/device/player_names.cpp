#include "app/device/player_names.h"

#include <algorithm>
#include <cstdio>

#include "app/device/device_listing.h"
#include "app/device/jobs.h"

namespace device {

namespace {

constexpr std::string_view kForbidden = "\\/:*?\"<>|";

bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The next code point of UTF-8 text, advancing at; nothing when the bytes are not UTF-8.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07u, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    at += length;
    return value;
}

char32_t upperLatin1(char32_t c) {
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 0x20;
    return c;
}

void appendUtf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::optional<std::string> playerNameOf(std::string_view pcName) {
    std::string name;
    for (std::size_t at = 0; at < pcName.size();) {
        const auto c = nextCodePoint(pcName, at);
        if (!c || *c > 0xFF || isControl(*c) ||
            (*c < 0x80 && kForbidden.find(static_cast<char>(*c)) != std::string_view::npos))
            return std::nullopt;
        name += static_cast<char>(*c);
    }
    if (name.empty())
        return std::nullopt;
    return name;
}

std::string pcNameOf(std::string_view playerName) {
    std::string text;
    for (char c : playerName)
        appendUtf8(text, static_cast<unsigned char>(c));
    return text;
}

bool samePlayerName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return upperLatin1(static_cast<unsigned char>(x)) ==
               upperLatin1(static_cast<unsigned char>(y));
    });
}

namespace {

namespace el = entry_layout;

// Bytes [first, last) of an entry up to the first NUL or, when stopAtSpace, the first space.
std::string fieldUpTo(const DirectoryEntry& entry, std::size_t first, std::size_t last,
                      bool stopAtSpace) {
    std::string text;
    for (std::size_t i = first; i < last && entry[i] != 0; ++i) {
        if (stopAtSpace && entry[i] == ' ')
            break;
        text += static_cast<char>(entry[i]);
    }
    return text;
}

void dropTrailingSpaces(std::string& text) {
    text.erase(text.find_last_not_of(' ') + 1);
}

// Bytes 11 to 24 carry the rest of a long base name when the entry ends its name with the NUL
// in byte 25 and holds only name characters up to the tail's own NUL. In an entry of 8.3 form
// they are the attribute, times and dates, which are no part of the name.
bool carriesNameTail(const DirectoryEntry& entry) {
    if (entry[el::kNameTailEnd] != 0)
        return false;
    for (std::size_t i = el::kNameTail; i < el::kNameTailEnd && entry[i] != 0; ++i)
        if (isControl(entry[i]))
            return false;
    return true;
}

}  // namespace

std::string listedNameOf(const DirectoryEntry& entry) {
    const auto nameEnd = std::find(entry.begin(), entry.begin() + el::kNameLength, 0);
    const bool shortBase = nameEnd != entry.begin() + el::kNameLength;
    std::string base(entry.begin(), nameEnd);
    std::string extension =
        fieldUpTo(entry, el::kExtension, el::kExtension + el::kExtensionLength, true);
    if (!shortBase && carriesNameTail(entry))
        base += fieldUpTo(entry, el::kNameTail, el::kNameTailEnd, false);
    // After a short base name, an extension of more than three characters runs on from byte 8.
    if (shortBase && extension.size() == el::kExtensionLength)
        extension = fieldUpTo(entry, el::kExtension, el::kNameTailEnd, true);
    dropTrailingSpaces(base);
    return pcNameOf(extension.empty() ? base : base + "." + extension);
}

std::optional<std::string> storedNameOf(std::string_view pcName) {
    const auto name = playerNameOf(pcName);
    if (!name)
        return std::nullopt;
    const auto sector = directorySectorFor(*name, 0);
    DirectoryEntry entry{};
    std::copy_n(sector.begin(), entry.size(), entry.begin());
    // A first byte of 0 or 0xE5 (an empty base name, or one that begins with a Latin-1 "å")
    // would mark the end of the directory or a deleted entry.
    if (entry[el::kName] == el::kEndOfDirectory || entry[el::kName] == el::kDeleted)
        return std::nullopt;
    const std::string listed = listedNameOf(entry);
    // What the player drops from a name: spaces at the end of the base name and of the
    // extension, and a final dot.
    std::string kept(pcName);
    if (kept.ends_with('.'))
        kept.pop_back();
    const auto dot = kept.rfind('.');
    std::string base = kept.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : kept.substr(dot + 1);
    dropTrailingSpaces(base);
    dropTrailingSpaces(extension);
    kept = extension.empty() ? base : base + "." + extension;
    if (listed != kept || listed.find_first_not_of(". ") == std::string::npos ||
        listed.ends_with('.') || listed.ends_with(' '))
        return std::nullopt;
    return listed;
}

bool sameListedName(std::string_view a, std::string_view b) {
    const auto playerA = playerNameOf(a);
    const auto playerB = playerNameOf(b);
    return playerA && playerB ? samePlayerName(*playerA, *playerB) : a == b;
}

std::string printableName(std::string_view name) {
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t start = at;
        const auto c = nextCodePoint(name, at);
        if (!c) {
            at = start + 1;
        } else if (!isControl(*c)) {
            shown.append(name.substr(start, at - start));
            continue;
        }
        for (std::size_t i = start; i < at; ++i) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X",
                          static_cast<unsigned>(static_cast<unsigned char>(name[i])));
            shown += escaped;
        }
    }
    return shown;
}

}  // namespace device
