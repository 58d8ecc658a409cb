/*
 * Handles FAT long names: it checks that a long name is valid, derives a unique 8.3 short name
 * through the caller's taken test, splits a name into long-name slots that carry the short name's
 * checksum and reads them back, and converts and compares names in Latin-1. makeShortName builds
 * on shortPart and upper, and the checksum ties the slots to the short entry made from the same
 * ShortName.
 */
#include "player/long_name.h"

#include <algorithm>

#include "player/fat_layout.h"

namespace player {
namespace {

// Where the 13 characters of a long-name slot lie.
constexpr std::array<std::size_t, kLongNameCharsPerSlot> kCharOffsets{1,  3,  5,  7,  9,  14, 16,
                                                                      18, 20, 22, 24, 28, 30};

constexpr std::u16string_view kForbiddenLong = u"\\/:*?\"<>|";
// Characters a short name may hold besides letters and digits.
constexpr std::string_view kShortSpecials = "$%'-_@~`!(){}^#&";

// Subtracting 32 folds ASCII a–z and the Latin-1 letters 0xE0–0xFE except 0xF7, e.g. 0xE9 becomes
// 0xC9. 0xFF and anything above Latin-1 stay unchanged.
char16_t upper(char16_t c) {
    if (c >= u'a' && c <= u'z')
        return static_cast<char16_t>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<char16_t>(c - 32);
    return c;
}

// Only ASCII letters, digits and kShortSpecials pass, so a Latin-1 capital from upper() becomes
// '_' in shortPart.
bool isShortChar(char16_t c) {
    if (c >= u'A' && c <= u'Z')
        return true;
    if (c >= u'0' && c <= u'9')
        return true;
    return c < 0x80 && kShortSpecials.find(static_cast<char>(c)) != std::string_view::npos;
}

// Upper-cases and keeps only characters allowed in a short name; sets lossy when anything
// else was there.
std::string shortPart(std::u16string_view part, bool& lossy) {
    std::string out;
    for (char16_t c : part) {
        if (c == u' ' || c == u'.') {
            lossy = true;
            continue;
        }
        // A case change alone marks the name lossy, so "readme.txt" never keeps its exact short
        // name and gets a "~N" tail.
        char16_t u = upper(c);
        if (u != c)
            lossy = true;
        if (isShortChar(u)) {
            out += static_cast<char>(u);
        } else {
            out += '_';
            lossy = true;
        }
    }
    return out;
}

}  // namespace

std::uint8_t shortNameChecksum(const ShortName& name) {
    std::uint8_t sum = 0;
    for (std::uint8_t byte : name)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + byte);
    return sum;
}

bool isValidLongName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxLongNameLength)
        return false;
    for (char16_t c : name)
        if (c < 0x20 || kForbiddenLong.find(c) != std::u16string_view::npos)
            return false;
    if (name.back() == u'.' || name.back() == u' ')
        return false;
    return std::any_of(name.begin(), name.end(), [](char16_t c) { return c != u'.' && c != u' '; });
}

std::optional<ShortName> makeShortName(std::u16string_view longName,
                                       const std::function<bool(const ShortName&)>& taken) {
    std::u16string_view stripped = longName;
    // Leading dots are stripped, and that marks the name lossy. ".bashrc" gives base "BASHRC" with
    // no extension, and the first candidate is "BASHRC~1".
    while (!stripped.empty() && stripped.front() == u'.')
        stripped.remove_prefix(1);
    auto dot = stripped.rfind(u'.');
    std::u16string_view basePart = stripped.substr(0, dot);
    std::u16string_view extPart =
        dot == std::u16string_view::npos ? std::u16string_view{} : stripped.substr(dot + 1);
    bool lossy = stripped.size() != longName.size();
    std::string base = shortPart(basePart, lossy);
    std::string ext = shortPart(extPart, lossy);
    if (base.size() > 8 || ext.size() > 3)
        lossy = true;
    // A base made only of spaces and dots vanishes: " .txt" gets base "_" and becomes "_~1.TXT".
    if (base.empty())
        base = "_";
    ext.resize(std::min<std::size_t>(ext.size(), 3));

    auto compose = [&](std::string_view head) {
        ShortName name;
        name.fill(' ');
        std::copy(head.begin(), head.end(), name.begin());
        std::copy(ext.begin(), ext.end(), name.begin() + 8);
        return name;
    };
    if (!lossy) {
        ShortName exact = compose(base);
        if (!taken(exact))
            return exact;
    }
    // The base is shortened so that base and tail fit 8 bytes. "LONGFILENAME" gives "LONGFI~1",
    // and at n=10 "LONGF~10".
    for (unsigned n = 1; n <= 999999; ++n) {
        std::string tail = "~" + std::to_string(n);
        std::string head = base.substr(0, 8 - tail.size()) + tail;
        ShortName candidate = compose(head);
        if (!taken(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::vector<DirSlot> makeLongNameSlots(std::u16string_view name, const ShortName& shortName) {
    // Rounds up to whole slots: 27 characters take 3. The slots are built from the highest order
    // down, so the vector comes out in directory order with the last-slot flag on its first slot.
    std::size_t count = (name.size() + kLongNameCharsPerSlot - 1) / kLongNameCharsPerSlot;
    std::uint8_t checksum = shortNameChecksum(shortName);
    std::vector<DirSlot> slots;
    for (std::size_t order = count; order >= 1; --order) {
        DirSlot slot{};
        slot[0] = static_cast<std::uint8_t>(order | (order == count ? kLastLongNameSlot : 0));
        slot[fat_layout::dir_entry::kAttribute] = kLongNameAttribute;
        slot[fat_layout::dir_entry::kLongNameChecksum] = checksum;
        std::size_t start = (order - 1) * kLongNameCharsPerSlot;
        for (std::size_t i = 0; i < kLongNameCharsPerSlot; ++i) {
            std::size_t at = start + i;
            // After the name: one NUL terminator, then 0xFFFF filler.
            char16_t c = at < name.size() ? name[at] : at == name.size() ? u'\0' : u'\xFFFF';
            slot[kCharOffsets[i]] = static_cast<std::uint8_t>(c);
            slot[kCharOffsets[i] + 1] = static_cast<std::uint8_t>(c >> 8);
        }
        slots.push_back(slot);
    }
    return slots;
}

// Reads 13 little-endian characters; a slot without a NUL yields all 13.
std::u16string longNameSlotChars(std::span<const std::uint8_t> slot) {
    std::u16string chars;
    for (std::size_t offset : kCharOffsets) {
        auto c = static_cast<char16_t>(slot[offset] | slot[offset + 1] << 8);
        if (c == 0)
            break;
        chars += c;
    }
    return chars;
}

std::string shortNameText(const ShortName& name) {
    auto trimmed = [](auto first, auto last) {
        std::string part(first, last);
        // For an all-space part, find_last_not_of gives npos, and npos + 1 wraps to 0, which
        // erases everything.
        part.erase(part.find_last_not_of(' ') + 1);
        return part;
    };
    std::string base = trimmed(name.begin(), name.begin() + 8);
    std::string ext = trimmed(name.begin() + 8, name.end());
    // A leading 0x05 stands for 0xE5, which would otherwise mark the entry deleted.
    if (!base.empty() && static_cast<unsigned char>(base[0]) == 0x05)
        base[0] = '\xE5';
    return ext.empty() ? base : base + "." + ext;
}

bool sameFileName(std::u16string_view a, std::u16string_view b) {
    // Both ranges are given, so names of different lengths never match. 0xFF matches only itself.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char16_t x, char16_t y) { return upper(x) == upper(y); });
}

std::u16string widenName(std::string_view name) {
    std::u16string wide;
    for (char c : name)
        wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return wide;
}

std::string narrowName(std::u16string_view name) {
    std::string narrow;
    for (char16_t c : name)
        narrow += c <= 0xFF ? static_cast<char>(c) : '_';
    return narrow;
}

}  // namespace player
