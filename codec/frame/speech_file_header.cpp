/*
 * Reads the 48-byte speech header into fields and turns them into a sample rate and sample width.
 * ParseSpeechFileHeader copies the fields from fixed offsets. DescribeSpeechFormat then picks one
 * of three rate sources: the legacy identifier table when the name is not the speech name, the two
 * divider bytes when rateFromDividers is set, or SpeechRateTable otherwise. A rejected header's
 * status goes to SpeechFormatMessage for the text shown to the user.
 */
#include "codec/frame/speech_file_header.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "codec/frame/library_message.h"
#include "common/byte_order.h"

namespace transform {
namespace {

constexpr std::string_view kSpeechName = "QUENDRA SPEECH";
constexpr double kDividerClock = 5068800.0;
constexpr std::uint8_t kSmallestDividerA = 9;

std::uint16_t word16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Little-endian, like every multi-byte field of the header.
    return common::loadLe16(bytes.subspan(offset, 2));
}

const LegacySpeechId* findLegacyId(const SpeechFileHeader& header) {
    const auto found = std::ranges::find_if(LegacySpeechIdTable, [&](const LegacySpeechId& row) {
        // Only the first four name bytes are compared, so the rest of the name does not matter for
        // a legacy file.
        return std::equal(row.identifier.begin(), row.identifier.end(), header.name.begin());
    });
    return found == LegacySpeechIdTable.end() ? nullptr : &*found;
}

}  // namespace

SpeechFileHeader ParseSpeechFileHeader(std::span<const std::uint8_t, kSpeechHeaderSize> bytes) {
    SpeechFileHeader header{};
    // The name occupies bytes 4 to 19, after the four bytes that the loader compares with
    // kSpeechMagic.
    std::memcpy(header.name.data(), bytes.data() + 4, header.name.size());
    header.formatCode = word16(bytes, 20);
    header.sampleWidth = word16(bytes, 22);
    header.rateIndex = word16(bytes, 24);
    header.rateFromDividers = bytes[36];
    header.dividerA = bytes[37];
    header.dividerB = bytes[38];
    return header;
}

bool HoldsSpeechName(const SpeechFileHeader& header) {
    // Checks the 14 characters and the NUL at index 14; the last name byte, index 15, is not
    // looked at.
    return std::equal(kSpeechName.begin(), kSpeechName.end(), header.name.begin()) &&
           header.name[kSpeechName.size()] == 0;
}

SpeechFormat DescribeSpeechFormat(const SpeechFileHeader& header) {
    if (!HoldsSpeechName(header)) {
        const LegacySpeechId* legacy = findLegacyId(header);
        if (legacy == nullptr)
            return {SpeechFormat::Status::unknownLegacyId, 0, 0};
        // A legacy file always gives 8-bit samples and takes its rate from the matching row.
        return {SpeechFormat::Status::ok, legacy->rate, 8};
    }
    // Any width above 8 counts as 16-bit, and a width of 0 counts as 8-bit.
    const std::uint16_t bits = header.sampleWidth > 8 ? 16 : 8;
    if (header.rateFromDividers != 0) {
        if (header.dividerB == 0)
            return {SpeechFormat::Status::zeroDivider, 0, bits};
        // dividerA is raised to at least 9. Example: dividerA 3 and dividerB 10 give 2 * 9 * 10 =
        // 180, so the rate is 5068800 / 180 = 28160; the cast drops any fraction.
        const double dividers =
            2.0 * std::max(header.dividerA, kSmallestDividerA) * header.dividerB;
        return {SpeechFormat::Status::ok, static_cast<std::int32_t>(kDividerClock / dividers),
                bits};
    }
    // Valid indexes are 0 to 40.
    if (header.rateIndex >= SpeechRateTable.size())
        return {SpeechFormat::Status::rateIndexTooLarge, 0, bits};
    return {SpeechFormat::Status::ok, SpeechRateTable[header.rateIndex], bits};
}

std::string SpeechFormatMessage(const SpeechFileHeader& header, SpeechFormat::Status status,
                                const std::string& path) {
    switch (status) {
        case SpeechFormat::Status::unknownLegacyId:
            return FormatText(
                "File \"%s\" has an unknown speech file identifier %02X %02X %02X %02X !\n",
                path.c_str(), header.name[0], header.name[1], header.name[2], header.name[3]);
        case SpeechFormat::Status::rateIndexTooLarge:
            return FormatText("File \"%s\" has the speech rate index %u, above %zu !\n",
                              path.c_str(), static_cast<unsigned>(header.rateIndex),
                              SpeechRateTable.size() - 1);
        case SpeechFormat::Status::zeroDivider:
            return FormatText("File \"%s\" has a speech rate divider of 0 !\n", path.c_str());
        case SpeechFormat::Status::ok:
            break;
    }
    // ok has no message; callers ask for one only after a rejection.
    return {};
}

}  // namespace transform
