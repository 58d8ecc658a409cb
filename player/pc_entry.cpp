#include "player/pc_entry.h"

#include <algorithm>

#include "common/byte_order.h"
#include "player/medium.h"
#include "usb/player_protocol.h"

namespace player {

namespace de = protocol::directory_entry;

namespace {

// Text of bytes [first, last) up to the first NUL, trailing spaces removed.
std::string fieldText(std::span<const std::uint8_t> entry, std::size_t first, std::size_t last,
                      bool stopAtSpace) {
    std::string text;
    for (std::size_t i = first; i < last; ++i) {
        if (entry[i] == 0 || (stopAtSpace && entry[i] == ' '))
            break;
        text += static_cast<char>(entry[i]);
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

std::optional<WrittenEntry> decodeWrittenEntry(std::span<const std::uint8_t> entry) {
    if (entry.size() < de::kSize || entry[de::kNameTailEnd] != 0)
        return std::nullopt;
    auto nameField = entry.subspan(de::kName, de::kNameLength);
    bool shortBase = std::find(nameField.begin(), nameField.end(), 0) != nameField.end();
    std::string base;
    std::string extension;
    if (shortBase) {
        base = fieldText(entry, de::kName, de::kNameLength, false);
        // A long extension runs on from byte 8 over the bytes a long base name would use.
        extension = fieldText(entry, de::kExtension, de::kNameTailEnd, true);
    } else {
        // All 8 bytes count (a space inside a long name is kept), then the tail up to its NUL.
        base.assign(nameField.begin(), nameField.end());
        for (std::size_t i = de::kNameTail; i < de::kNameTailEnd && entry[i] != 0; ++i)
            base += static_cast<char>(entry[i]);
        base.erase(base.find_last_not_of(' ') + 1);
        extension = fieldText(entry, de::kExtension, de::kExtension + de::kExtensionLength, true);
    }
    if (base.empty() || static_cast<std::uint8_t>(base.front()) == 0xE5)
        return std::nullopt;
    WrittenEntry written;
    written.name = extension.empty() ? base : base + "." + extension;
    if (!isValidLongName(widenName(written.name)))
        return std::nullopt;
    written.size = common::loadLe32(entry.subspan(de::kFileSize));
    return written;
}

std::optional<DirSlot> listingEntry(std::u16string_view name, std::uint16_t firstCluster,
                                    std::uint32_t size) {
    if (std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 0xFF; }))
        return std::nullopt;
    std::string narrow = narrowName(name);
    auto dot = narrow.rfind('.');
    std::string base = narrow.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string{} : narrow.substr(dot + 1);
    if (base.empty() || base.size() > de::kMaxBaseName)
        return std::nullopt;
    bool longExtension = extension.size() > de::kExtensionLength;
    if (longExtension &&
        (base.size() >= de::kNameLength || de::kExtension + extension.size() > de::kNameTailEnd))
        return std::nullopt;

    DirSlot entry;
    entry.fill(' ');
    std::copy_n(base.begin(), std::min(base.size(), de::kNameLength), entry.begin());
    std::copy(extension.begin(), extension.end(), entry.begin() + de::kExtension);
    if (base.size() < de::kNameLength) {
        entry[base.size()] = 0;
    } else {
        // The tail, then the NUL that ends the name (also right away for a base of exactly 8).
        std::copy(base.begin() + de::kNameLength, base.end(), entry.begin() + de::kNameTail);
        entry[de::kNameTail + base.size() - de::kNameLength] = 0;
    }
    entry[de::kNameTailEnd] = 0;
    common::storeLe16(std::span(entry).subspan(de::kFirstCluster), firstCluster);
    common::storeLe32(std::span(entry).subspan(de::kFileSize), size);
    return entry;
}

}  // namespace player
