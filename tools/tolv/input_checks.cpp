/*
 * Judges an input by its first bytes: whether it starts like a WAV or speech file, and how far a
 * WAV file falls short of the data size its header gives.
 */
#include "tools/tolv/input_checks.h"

#include <array>
#include <cstring>

#include "common/byte_order.h"

namespace tolv {
namespace {

constexpr std::array<std::uint8_t, 4> kSpeechMagic{0x00, 0xFF, 0x00, 0xFF};
constexpr std::size_t kRiffHeaderBytes = 12;  // "RIFF", its size, "WAVE"
constexpr std::size_t kChunkHeaderBytes = 8;  // identifier and size
constexpr std::uint32_t kSizeOfAStream = 0xFFFFFFFF;

// False when bytes is shorter than start, so memcmp never reads past the end of bytes.
bool startsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> start) {
    return bytes.size() >= start.size() &&
           std::memcmp(bytes.data(), start.data(), start.size()) == 0;
}

// Expects at least four bytes in bytes; every caller checks this first.
bool isTag(std::span<const std::uint8_t> bytes, const char* tag) {
    return std::memcmp(bytes.data(), tag, 4) == 0;
}

}  // namespace

bool StartsWithRiff(std::span<const std::uint8_t> head) {
    return head.size() >= 4 && isTag(head, "RIFF");
}

bool StartsAsAudio(std::span<const std::uint8_t> head) {
    return StartsWithRiff(head) || startsWith(head, kSpeechMagic);
}

std::optional<std::uint64_t> MissingWavBytes(std::span<const std::uint8_t> head,
                                             std::uint64_t length) {
    // Needs the 12-byte RIFF header with "WAVE" at offset 8; any other head gets no answer.
    if (head.size() < kRiffHeaderBytes || !StartsWithRiff(head) || !isTag(head.subspan(8), "WAVE"))
        return std::nullopt;
    // The chunks in file order: a size after each identifier, a pad byte after an odd size.
    for (std::uint64_t at = kRiffHeaderBytes; at + kChunkHeaderBytes <= head.size();) {
        // The loop condition leaves at least eight bytes at at, so the identifier and size read
        // below stay inside head.
        const auto chunk = head.subspan(static_cast<std::size_t>(at));
        const std::uint32_t size = common::loadLe32(chunk.subspan(4, 4));
        if (isTag(chunk, "data")) {
            const std::uint64_t end = at + kChunkHeaderBytes + size;
            // Example: a data chunk at 36 with size 1000 ends at 1044, so for a file of length
            // 1000 the result is 44; a file of length 1044 or more gives nothing.
            if (size == kSizeOfAStream || end <= length)
                return std::nullopt;
            return end - length;
        }
        // Skips the header, the body and a pad byte for an odd size, so a 16-byte "fmt " chunk at
        // 12 leads to 36. Offsets are 64-bit, so a huge size cannot overflow them.
        at += kChunkHeaderBytes + size + (size & 1u);
    }
    return std::nullopt;
}

}  // namespace tolv
