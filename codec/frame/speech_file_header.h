// The 48-byte header of an uncompressed speech file and the rules that give its sample rate and
// sample width. Samples follow at byte 48, one channel, little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace transform {

inline constexpr std::size_t kSpeechHeaderSize = 48;
inline constexpr std::array<std::uint8_t, 4> kSpeechMagic{0x00, 0xFF, 0x00, 0xFF};

struct SpeechFileHeader {
    std::array<std::uint8_t, 16> name;  // "QUENDRA SPEECH" and NULs, or a legacy identifier
    std::uint16_t formatCode;
    std::uint16_t sampleWidth;
    std::uint16_t rateIndex;
    std::uint8_t rateFromDividers;
    std::uint8_t dividerA;
    std::uint8_t dividerB;
};

// Reads the fields of a header from its 48 bytes as stored (magic not checked).
SpeechFileHeader ParseSpeechFileHeader(std::span<const std::uint8_t, kSpeechHeaderSize> bytes);

inline constexpr std::array<std::int32_t, 41> SpeechRateTable{
    4340,  4735,  4883,  5208,  5580,  5788,  6010,  6510,  6945,  7102,  7441,
    7813,  8013,  8681,  9470,  9765,  10417, 11160, 11575, 12019, 13021, 13890,
    14205, 14882, 15625, 16027, 17361, 18940, 19531, 20835, 22321, 23150, 24038,
    26042, 28409, 29764, 31250, 34723, 39623, 41670, 44643};

struct LegacySpeechId {
    std::array<std::uint8_t, 4> identifier;  // in file order
    std::int32_t rate;
};

inline constexpr std::array<LegacySpeechId, 19> LegacySpeechIdTable{{
    {{0xFA, 0x03, 0x12, 0x00}, 3472},  {{0xFA, 0x03, 0x22, 0x00}, 3721},
    {{0xFA, 0x03, 0x32, 0x00}, 4007},  {{0xFA, 0x03, 0x42, 0x00}, 4341},
    {{0xFA, 0x03, 0x52, 0x00}, 4735},  {{0xFA, 0x03, 0x62, 0x00}, 5209},
    {{0xFA, 0x03, 0x72, 0x00}, 5787},  {{0xFA, 0x03, 0x82, 0x00}, 6510},
    {{0xFC, 0x03, 0x12, 0x00}, 6945},  {{0xFC, 0x03, 0x22, 0x00}, 7441},
    {{0xFC, 0x03, 0x32, 0x00}, 8013},  {{0xFC, 0x03, 0x42, 0x00}, 8681},
    {{0xFC, 0x03, 0x52, 0x00}, 9470},  {{0xFC, 0x03, 0x62, 0x00}, 10417},
    {{0xFC, 0x03, 0x72, 0x00}, 11575}, {{0xFC, 0x03, 0x82, 0x00}, 13022},
    {{0xF8, 0x03, 0x12, 0x00}, 13890}, {{0xF8, 0x03, 0x22, 0x00}, 14822},
    {{0xF8, 0x03, 0x32, 0x00}, 16027},
}};

// True when the name field is "QUENDRA SPEECH" followed by a NUL.
bool HoldsSpeechName(const SpeechFileHeader& header);

// What the header says about its samples, or why it says nothing usable.
struct SpeechFormat {
    enum class Status {
        ok,
        unknownLegacyId,    // neither the speech name nor an identifier of the legacy table
        rateIndexTooLarge,  // rateIndex above 40
        zeroDivider,        // rate from dividers with dividerB 0
    };
    Status status;
    std::int32_t rate;
    std::uint16_t sampleBits;  // 8 or 16
};

SpeechFormat DescribeSpeechFormat(const SpeechFileHeader& header);

// The message for a header that DescribeSpeechFormat rejected.
std::string SpeechFormatMessage(const SpeechFileHeader& header, SpeechFormat::Status status,
                                const std::string& path);

}  // namespace transform
