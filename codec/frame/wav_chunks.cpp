#include "codec/frame/wav_chunks.h"

#include <array>
#include <cstring>

namespace transform {
namespace {

constexpr std::array<char, 3> kFormatTag{'f', 'm', 't'};
constexpr std::array<char, 4> kDataTag{'d', 'a', 't', 'a'};
constexpr long kDataSearchStepBack = 3;

std::uint16_t word16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t word32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) |
           (static_cast<std::uint32_t>(bytes[3]) << 24);
}

}  // namespace

std::optional<std::uint32_t> ReadWord32(std::FILE* file) {
    std::array<std::uint8_t, 4> bytes{};
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return std::nullopt;
    return word32(bytes.data());
}

std::optional<WavFormat> FindFormatChunk(std::FILE* file) {
    std::array<std::uint8_t, 4> word{};
    do {
        if (std::fread(word.data(), 1, word.size(), file) != word.size())
            return std::nullopt;
    } while (std::memcmp(word.data(), kFormatTag.data(), kFormatTag.size()) != 0);

    if (!ReadWord32(file))
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        return std::nullopt;
    return WavFormat{
        .formatTag = static_cast<std::int16_t>(word16(&bytes[0])),
        .channels = word16(&bytes[2]),
        .samplesPerSecond = word32(&bytes[4]),
        .bytesPerSecond = word32(&bytes[8]),
        .blockAlign = word16(&bytes[12]),
        .bitsPerSample = word16(&bytes[14]),
    };
}

std::optional<std::uint32_t> FindDataChunk(std::FILE* file) {
    if (std::fseek(file, -kDataSearchStepBack, SEEK_CUR) != 0)
        return std::nullopt;
    // A sliding window over the bytes equals stepping back 3 and reading 4 at every position.
    std::array<char, 4> window{};
    std::size_t filled = 0;
    while (filled < window.size() || window != kDataTag) {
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
    return ReadWord32(file);
}

}  // namespace transform
