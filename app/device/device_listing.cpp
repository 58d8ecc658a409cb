/*
 * Turns the player's status blocks and directory sectors into the device list and into the
 * per-medium figures of a TransferContext. refreshDeviceList opens the in pipe through a
 * DeviceLink and sends the status-and-directory command. It then reads, through InPipeReader, one
 * status block for each medium followed by that medium's directory sectors, until a block is
 * flagged last or names no medium. Every medium's kept entries go into context.entries, but only
 * the current medium's rows, colour and free-memory text reach the view, through formatDeviceRow
 * and kLooks. The final outcome tells a missing card, an unformatted medium or success.
 */
#include "app/device/device_listing.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/device/device_link.h"
#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "app/device/outcome.h"
#include "app/device/player_names.h"
#include "platform/user/devices.h"

namespace device {

namespace {

namespace el = entry_layout;

// How one medium is shown: its list colour, the free-memory pattern, the message for a medium
// without a usable file system, and the status text for an absent card.
struct MediumLook {
    std::uint32_t colour;
    const char* freeText;
    const char* dosError;
    const char* absentText;
};

// Indexed by medium number; slot 0 has no look, and every lookup below happens only after isMedium
// accepted the number.
constexpr std::array<MediumLook, kMediumSlots> kLooks{{
    {0, nullptr, nullptr, nullptr},
    {kFlashListColour, text::kFlashFreeMem, text::kFlashDosError, text::kNoFlashCard},
    {kSmcListColour, text::kSmcFreeMem, text::kSmcDosError, text::kNoSmcCard},
    {kMmcListColour, text::kMmcFreeMem, text::kMmcDosError, text::kNoMmcCard},
}};

// The pattern takes one unsigned long; snprintf cuts text longer than 95 characters, and the
// string ends at the first NUL.
std::string freeMemoryText(const char* pattern, std::uint32_t bytes) {
    std::array<char, 96> buffer{};
    std::snprintf(buffer.data(), buffer.size(), pattern, static_cast<unsigned long>(bytes));
    return buffer.data();
}

// Byte 0 carrying the deleted mark drops the entry, and so do two zero first-cluster bytes.
bool isKept(const DirectoryEntry& entry) {
    return entry[0] != el::kDeleted &&
           (entry[el::kFirstCluster] != 0 || entry[el::kFirstCluster + 1] != 0);
}

// Reads what the previous read returned (the first read asks for a whole block).
class InPipeReader {
public:
    explicit InPipeReader(HANDLE pipe) : pipe_(pipe) {}
    // A read that brings nothing counts as failed: every later read would ask for nothing, and
    // the listing would go round the last sector for as long as the player's count says.
    bool read(std::span<std::uint8_t, kSectorBytes> into) {
        DWORD got = 0;
        // next_ starts as a whole sector and afterwards holds the size of the previous read, so
        // after a 200-byte read every later read asks for at most 200 bytes.
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(next_, into.size()));
        if (!ReadFile(pipe_, into.data(), ask, &got, nullptr) || got == 0)
            return false;
        next_ = got;
        return true;
    }

private:
    HANDLE pipe_;
    std::size_t next_ = kSectorBytes;
};

}  // namespace

// The name is the name bytes followed by the name-tail bytes; at the first NUL among them it
// writes a dot (a space when the extension is three spaces), then the extension and a NUL. A name
// with no NUL gets no extension.
DeviceRow formatDeviceRow(const DirectoryEntry& entry) {
    std::array<char, 28> name{};
    std::memcpy(name.data(), entry.data() + el::kName, el::kNameLength);
    std::memcpy(name.data() + el::kNameLength, entry.data() + el::kNameTail,
                el::kNameTailEnd - el::kNameTail + 1);
    constexpr std::size_t kNameBytes = el::kNameLength + (el::kNameTailEnd - el::kNameTail + 1);
    const char* extension = reinterpret_cast<const char*>(entry.data() + el::kExtension);
    for (std::size_t i = 0; i < kNameBytes; ++i) {
        if (name[i] != '\0')
            continue;
        const bool noExtension = std::memcmp(extension, "   ", el::kExtensionLength) == 0;
        name[i] = noExtension ? ' ' : '.';
        std::memcpy(name.data() + i + 1, extension, el::kExtensionLength);
        name[i + 1 + el::kExtensionLength] = '\0';
        break;
    }
    DeviceRow row;
    // strnlen bounds the name by the buffer, so a name without a NUL keeps all of its bytes.
    row.name = pcNameOf(std::string_view(name.data(), strnlen(name.data(), name.size())));
    row.listedName = listedNameOf(entry);
    // The type is the extension up to its first NUL, at most kExtensionLength bytes.
    row.type = pcNameOf(std::string_view(extension, strnlen(extension, el::kExtensionLength)));
    std::array<char, 32> size{};
    // A 2048-byte entry shows as "2.00KB".
    std::snprintf(size.data(), size.size(), "%.2fKB", entrySize(entry) / 1024.0);
    row.sizeText = size.data();
    row.size = entrySize(entry);
    return row;
}

Outcome refreshDeviceList(TransferContext& context, DeviceListView& view) {
    // The view is cleared first, so after a failure it holds no rows or only those read so far.
    view.removeAllRows();
    // Comparing this count after a failed send tells a removal apart from any other failure.
    const std::uint64_t removalsBefore = DeviceLink::removalsSeen();
    // Both read failures share this: a removal seen by the link reports removed, anything else
    // reports a player failure.
    const auto readFailure = [&] {
        const bool pulled = DeviceLink::failedByRemoval();
        return presented(failure(pulled ? OutcomeCode::removed : OutcomeCode::playerFailed,
                                 text::kReadUsbErrorListing, BoxKind::system));
    };
    auto link = std::make_unique<DeviceLink>();
    OwnedHandle pipe(link->openPipe(PipeSlot::in));
    if (!pipe.valid()) {
        const Outcome failed = presented(
            failure(OutcomeCode::notConnected, text::kInPipeOpenError, BoxKind::systemError));
        view.setStatusText(text::kFailToConnect);
        return failed;
    }
    if (!link->sendCommand(kStatusRequest, 0,
                           static_cast<std::uint16_t>(CommandIndex::statusAndDirectory))) {
        // A failed send puts the current device file at the front of brokenFiles, and the medium
        // still counts as ready.
        context.brokenFiles.insert(context.brokenFiles.begin(), context.currentDeviceFile);
        context.currentMediumReady = 1;
        return failure(DeviceLink::removalsSeen() > removalsBefore ? OutcomeCode::removed
                                                                   : OutcomeCode::playerFailed);
    }
    InPipeReader reader(pipe.get());
    std::array<std::uint8_t, kSectorBytes> sector{};
    bool currentReported = false;
    bool unformatted = false;
    for (;;) {
        if (!reader.read(sector))
            return readFailure();
        const MediumStatus status = parseStatusBlock(sector);
        // A block of no medium ends the listing; without the current medium's block the player
        // has not told its status.
        if (status.medium > kMmc)
            return currentReported ? Outcome{}
                                   : failure(OutcomeCode::playerFailed,
                                             "the player did not report the status of its media");
        const int medium = static_cast<int>(status.medium);
        // Figures are stored for every reported medium, current or not; for example, 100 free
        // sectors of 512 bytes give 51200.
        context.freeMemory[medium] = status.freeSectors * static_cast<std::uint32_t>(kSectorBytes);
        context.entryCount[medium] = status.fileCount;
        context.mediumSectors[medium] = status.totalSectors;
        const bool current = medium == context.currentMedium && isMedium(medium);
        if (current) {
            const MediumLook& look = kLooks[medium];
            // Only the current medium's block clears every presence flag and then sets its own.
            context.mediumPresent = {};
            context.mediumPresent[medium] = 1;
            context.currentMediumReady = 1;
            view.setListColour(look.colour);
            view.setStatusText(freeMemoryText(look.freeText, context.freeMemory[medium]));
            currentReported = true;
            // A file-system state of 0 shows the medium's error at once, but the listing goes on,
            // and the outcome reports it at the end.
            if (status.fileSystemState == 0) {
                showApplicationBox(look.dosError);
                unformatted = true;
            }
        }
        int position = 0;
        context.listedCount[medium] = 0;
        context.entries[medium].clear();
        // Every one of the medium's directory sectors is read, even after an end mark, so the next
        // read still starts at the following status block.
        for (std::uint32_t s = 0; s < status.directorySectors; ++s) {
            if (!reader.read(sector))
                return readFailure();
            for (std::size_t e = 0; e < kEntriesPerSector; ++e) {
                DirectoryEntry entry;
                std::memcpy(entry.data(), sector.data() + e * kEntryBytes, kEntryBytes);
                // The end mark stops only this sector's entries.
                if (entry[0] == el::kEndOfDirectory)
                    break;
                if (!isKept(entry))
                    continue;
                context.entries[medium].push_back(entry);
                if (current)
                    view.insertRow(position, formatDeviceRow(entry));
                // position counts only kept entries, so it is both the next row index and the
                // listed count.
                context.listedCount[medium] = ++position;
            }
        }
        if (status.last)
            break;
    }
    const int medium = context.currentMedium;
    // The current medium never marked present in this listing means its card is absent.
    if (isMedium(medium) && context.mediumPresent[medium] == 0) {
        context.currentMediumReady = 0;
        view.setStatusText(kLooks[medium].absentText);
        return failure(OutcomeCode::cardMissing);
    }
    if (unformatted)
        return failure(OutcomeCode::unformatted);
    return Outcome{};
}

}  // namespace device
