/*
 * Reads and edits the root directory of a FAT volume slot by slot through FatVolume. scanRoot
 * walks the slots up to the end mark. It gathers long-name slots and attaches them to the short
 * entry that follows, but only when they form a complete sequence with a matching checksum
 * directly before it. makeFileSlots builds a new file's long-name slots and short entry, with a
 * short name that no scanned entry uses. findFreeSlotRun finds where that many slots fit.
 * markDeleted marks an entry's slots deleted and dirty in memory without writing them.
 */
#include "player/root_directory.h"

#include <algorithm>
#include <ctime>

#include "common/byte_order.h"
#include "player/fat_layout.h"

namespace player {

namespace de = fat_layout::dir_entry;

ShortName RootEntry::shortName() const {
    ShortName name;
    std::copy_n(raw.begin(), name.size(), name.begin());
    return name;
}

std::uint32_t RootEntry::firstCluster() const {
    // Only the 16-bit cluster word is read, so this never reports a cluster above 65535.
    return common::loadLe16(std::span(raw).subspan(de::kFirstCluster));
}

std::uint32_t RootEntry::size() const {
    return common::loadLe32(std::span(raw).subspan(de::kFileSize));
}

std::u16string RootEntry::name() const {
    if (longName)
        return *longName;
    // An entry without a valid long name shows its short name as text.
    return widenName(shortNameText(shortName()));
}

std::vector<RootEntry> scanRoot(const FatVolume& volume) {
    std::vector<RootEntry> entries;
    // Long-name slots gathered since the last short entry, last part first.
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < volume.rootSlotCount(); ++i) {
        auto slot = volume.rootSlot(i);
        // Slots after the end mark are never read, even when they hold data.
        if (slot[0] == kEndOfDirectory)
            break;
        // A deleted slot breaks any long-name sequence being gathered.
        if (slot[0] == kDeletedMark) {
            pending.clear();
            continue;
        }
        // Only the low six attribute bits are compared, so a long-name slot is recognised whatever
        // its two top bits hold.
        if ((slot[de::kAttribute] & 0x3F) == kLongNameAttribute) {
            // A slot flagged as the last part starts a new sequence and drops an earlier
            // unfinished one.
            if ((slot[0] & kLastLongNameSlot) != 0)
                pending.clear();
            pending.push_back(i);
            continue;
        }
        RootEntry entry;
        entry.shortSlot = i;
        entry.firstSlot = i;
        std::copy(slot.begin(), slot.end(), entry.raw.begin());
        // A long name counts only when its slots run N..1 without gaps and match the checksum.
        std::uint8_t checksum = shortNameChecksum(entry.shortName());
        // The last gathered slot must sit directly before the short entry.
        bool valid = !pending.empty() && pending.back() + 1 == i;
        std::size_t count = pending.size();
        for (std::size_t k = 0; valid && k < count; ++k) {
            auto part = volume.rootSlot(pending[k]);
            // Parts are expected in descending order. Example: a name in slots 5 and 6 with its
            // short entry at 7 gives pending [5, 6]; slot 5 must carry order 2 with the last-part
            // flag, and slot 6 order 1 without it.
            std::size_t order = count - k;
            valid = (part[0] & 0x3F) == order && part[de::kLongNameChecksum] == checksum &&
                    ((part[0] & kLastLongNameSlot) != 0) == (k == 0) &&
                    (k == 0 || pending[k - 1] + 1 == pending[k]);
        }
        // A volume label gets no long name, even when valid slots precede it.
        if (valid && (entry.attributes() & attribute::volumeLabel) == 0) {
            std::u16string name;
            // Walks pending backwards so that part 1 comes first and the text reads in order.
            for (std::size_t k = count; k-- > 0;)
                name += longNameSlotChars(volume.rootSlot(pending[k]));
            entry.longName = std::move(name);
            entry.firstSlot = pending.front();
        }
        pending.clear();
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::size_t> findFreeSlotRun(const FatVolume& volume, std::size_t count) {
    std::size_t runStart = 0;
    std::size_t runLength = 0;
    bool pastEnd = false;
    for (std::size_t i = 0; i < volume.rootSlotCount(); ++i) {
        std::uint8_t first = volume.rootSlot(i)[0];
        if (first == kEndOfDirectory)
            pastEnd = true;
        // Every slot from the end mark on counts as free, whatever it holds.
        bool free = pastEnd || first == kDeletedMark;
        if (!free) {
            runLength = 0;
            continue;
        }
        if (runLength == 0)
            runStart = i;
        // With a count of 0 the incremented length never equals it, so no run is found.
        if (++runLength == count)
            return runStart;
    }
    return std::nullopt;
}

FatTimestamp currentFatTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The year field holds 7 bits counted from 1980, so it covers 1980 to 2107; years outside that
    // range are pinned to the nearer end.
    int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    // The date packs the year offset, month and day into bits 15-9, 8-5 and 4-0; the time packs
    // the hour, minute and halved seconds, so 45 seconds is stored as 22.
    return {
        static_cast<std::uint16_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday),
        static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2)};
}

std::optional<std::vector<DirSlot>> makeFileSlots(const FatVolume& volume, std::u16string_view name,
                                                  std::uint32_t firstCluster, std::uint32_t size,
                                                  FatTimestamp stamp) {
    if (!isValidLongName(name))
        return std::nullopt;
    std::vector<RootEntry> existing = scanRoot(volume);
    // Compares against live entries only, so a short name left in deleted slots may be reused.
    auto taken = [&](const ShortName& candidate) {
        return std::any_of(existing.begin(), existing.end(),
                           [&](const RootEntry& e) { return e.shortName() == candidate; });
    };
    auto shortName = makeShortName(name, taken);
    if (!shortName)
        return std::nullopt;
    std::vector<DirSlot> slots = makeLongNameSlots(name, *shortName);
    DirSlot entry{};
    std::copy(shortName->begin(), shortName->end(), entry.begin());
    // Fields not set below stay zero from the zero-initialised slot.
    entry[de::kAttribute] = attribute::archive;
    common::storeLe16(std::span(entry).subspan(de::kCreatedTime), stamp.time);
    common::storeLe16(std::span(entry).subspan(de::kCreatedDate), stamp.date);
    common::storeLe16(std::span(entry).subspan(de::kAccessDate), stamp.date);
    common::storeLe16(std::span(entry).subspan(de::kWrittenTime), stamp.time);
    common::storeLe16(std::span(entry).subspan(de::kWrittenDate), stamp.date);
    // The cast keeps the low 16 bits of the cluster, the only cluster word written.
    common::storeLe16(std::span(entry).subspan(de::kFirstCluster),
                      static_cast<std::uint16_t>(firstCluster));
    common::storeLe32(std::span(entry).subspan(de::kFileSize), size);
    // The short entry goes last, after every long-name slot.
    slots.push_back(entry);
    return slots;
}

void markDeleted(FatVolume& volume, const RootEntry& entry) {
    // Covers the long-name slots as well; scanRoot's checks make firstSlot through shortSlot
    // contiguous.
    for (std::size_t i = entry.firstSlot; i <= entry.shortSlot; ++i) {
        volume.rootSlot(i)[0] = kDeletedMark;
        volume.markRootSlotDirty(i);
    }
}

}  // namespace player
