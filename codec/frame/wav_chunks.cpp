/*
 * Finds the "fmt " and "data" chunks of a WAV file positioned after its RIFF header. FindWavChunks
 * first walks the chunk list by size with walkChunks. When that fails, it rewinds to the same
 * position and falls back to a byte search: searchFormatChunk, then searchDataChunk from where the
 * first search stopped. parseFormat turns the format bytes from either path into a WavFormat.
 */
#include "codec/frame/wav_chunks.h"

#include <array>
#include <cstring>

#include "common/byte_order.h"

namespace transform {
namespace {

constexpr std::array<char, 3> kFormatPrefix{'f', 'm', 't'};
constexpr std::array<char, 4> kFormatId{'f', 'm', 't', ' '};
constexpr std::array<char, 4> kDataId{'d', 'a', 't', 'a'};
constexpr long kDataSearchStepBack = 3;
constexpr std::size_t kFormatBytes = 16;
constexpr std::size_t kExtensibleFormatBytes = 26;  // up to the sub-format's tag
constexpr std::size_t kSubFormatTagOffset = 24;
constexpr std::uint32_t kNoSize = 0xFFFFFFFF;  // a data size a streaming writer never filled in

std::uint16_t word16(const std::uint8_t* bytes) {
    return common::loadLe16({bytes, 2});
}

std::uint32_t word32(const std::uint8_t* bytes) {
    return common::loadLe32({bytes, 4});
}

// bytes must hold at least 16 bytes. The sub-format tag at offset 24 is read only when size
// reaches 26, so a short extensible chunk keeps formatTag as its sample tag.
WavFormat parseFormat(const std::uint8_t* bytes, std::size_t size) {
    WavFormat format{
        .formatTag = static_cast<std::int16_t>(word16(&bytes[0])),
        .channels = word16(&bytes[2]),
        .samplesPerSecond = word32(&bytes[4]),
        .bytesPerSecond = word32(&bytes[8]),
        .blockAlign = word16(&bytes[12]),
        .bitsPerSample = word16(&bytes[14]),
        .sampleFormatTag = 0,
    };
    format.sampleFormatTag = format.formatTag;
    if (format.formatTag == kExtensibleFormatTag && size >= kExtensibleFormatBytes)
        format.sampleFormatTag = static_cast<std::int16_t>(word16(&bytes[kSubFormatTagOffset]));
    return format;
}

// The search that reads every file whose chunks cannot be walked as before.
std::optional<WavFormat> searchFormatChunk(std::FILE* file) {
    std::array<std::uint8_t, 4> word{};
    do {
        // Reads whole 4-byte words, so "fmt" is found only at a multiple of 4 from the start
        // position, and the word's fourth byte is not compared.
        if (std::fread(word.data(), 1, word.size(), file) != word.size())
            return std::nullopt;
    } while (std::memcmp(word.data(), kFormatPrefix.data(), kFormatPrefix.size()) != 0);

    // The chunk size is skipped. Exactly 16 format bytes are read whatever the size says, and no
    // sub-format tag is taken.
    if (!ReadWord32(file))
        return std::nullopt;
    std::array<std::uint8_t, kFormatBytes> bytes{};
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return std::nullopt;
    return parseFormat(bytes.data(), bytes.size());
}

std::optional<std::uint32_t> searchDataChunk(std::FILE* file) {
    // Backing up 3 bytes lets "data" start within the last three format bytes.
    if (std::fseek(file, -kDataSearchStepBack, SEEK_CUR) != 0)
        return std::nullopt;
    // A sliding window over the bytes equals stepping back 3 and reading 4 at every position.
    std::array<char, 4> window{};
    std::size_t filled = 0;
    // The first four bytes only fill the window; after that each byte shifts it by one. The loop
    // ends once the window holds "data".
    while (filled < window.size() || window != kDataId) {
        const int c = std::getc(file);
        if (c == EOF)
            return std::nullopt;
        if (filled < window.size()) {
            window[filled++] = static_cast<char>(c);
        } else {
            std::memmove(window.data(), window.data() + 1, window.size() - 1);
            window.back() = static_cast<char>(c);
        }
    }
    // The four bytes after "data" are its length, which leaves the file at the first data byte.
    return ReadWord32(file);
}

// Walks the chunks from the current position. Succeeds when a "fmt " chunk of at least 16 bytes
// and a "data" chunk were found, with the file at the first data byte.
std::optional<WavChunks> walkChunks(std::FILE* file) {
    std::optional<WavFormat> format;
    std::optional<std::uint32_t> dataLength;
    long dataStart = -1;
    for (;;) {
        std::array<char, 4> id{};
        if (std::fread(id.data(), 1, id.size(), file) != id.size())
            break;
        const auto size = ReadWord32(file);
        if (!size)
            break;
        // start is the chunk's first data byte. It is used both to find the next chunk and as the
        // samples' position.
        const long start = std::ftell(file);
        if (start < 0)
            return std::nullopt;
        if (id == kFormatId) {
            if (*size < kFormatBytes)
                return std::nullopt;
            std::array<std::uint8_t, kExtensibleFormatBytes> bytes{};
            // At most 26 bytes are read; the seek below skips the rest of a longer chunk.
            const std::size_t wanted = std::min<std::size_t>(*size, bytes.size());
            if (std::fread(bytes.data(), 1, wanted, file) != wanted)
                return std::nullopt;
            format = parseFormat(bytes.data(), wanted);
        } else if (id == kDataId) {
            dataLength = *size;
            dataStart = start;
            // A data chunk found before fmt is remembered, and the walk continues past it. A
            // 0xFFFFFFFF size cannot be skipped, so if no format has been found yet the walk
            // fails.
            if (format || *size == kNoSize)
                break;  // nothing after the samples is needed, or they run to the end
        }
        // Chunks are padded to an even length: size 17 at start 100 gives next 118.
        const long next = start + static_cast<long>(*size) + static_cast<long>(*size & 1);
        if (format && dataLength)
            break;
        if (std::fseek(file, next, SEEK_SET) != 0)
            return std::nullopt;
    }
    // Reaching the end without both chunks fails. Otherwise the file returns to the data start,
    // which may lie before fmt.
    if (!format || !dataLength || std::fseek(file, dataStart, SEEK_SET) != 0)
        return std::nullopt;
    return WavChunks{*format, *dataLength};
}

}  // namespace

std::optional<std::uint32_t> ReadWord32(std::FILE* file) {
    std::array<std::uint8_t, 4> bytes{};
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return std::nullopt;
    return common::loadLe32(bytes);
}

std::optional<WavChunks> FindWavChunks(std::FILE* file) {
    const long chunksStart = std::ftell(file);
    if (chunksStart < 0)
        return std::nullopt;
    // A failed walk may have moved the file, so the search restarts from the saved position.
    if (auto walked = walkChunks(file))
        return walked;
    if (std::fseek(file, chunksStart, SEEK_SET) != 0)
        return std::nullopt;
    const auto format = searchFormatChunk(file);
    if (!format)
        return std::nullopt;
    const auto dataLength = searchDataChunk(file);
    if (!dataLength)
        return std::nullopt;
    return WavChunks{*format, *dataLength};
}

}  // namespace transform
