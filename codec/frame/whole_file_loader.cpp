// LoadWholeFile: the whole-input reader of the rate conversion.
#include <algorithm>
#include <array>
#include <cstring>

#include "codec/frame/audio_source.h"
#include "codec/frame/file_handle.h"
#include "codec/frame/library_message.h"
#include "codec/frame/rate_conversion.h"
#include "codec/frame/speech_file_header.h"
#include "codec/frame/wav_chunks.h"

namespace transform {
namespace {

constexpr std::array<char, 4> kWaveForm{'W', 'A', 'V', 'E'};
constexpr std::size_t kByteBlock = 512;
constexpr std::size_t kWordBlock = 128;

// Reads up to wanted samples of width bytes each and converts them; returns how many were read.
template <typename Convert>
std::size_t readConverted(std::FILE* file, std::size_t width, std::size_t blockSamples,
                          std::span<std::uint16_t> out, Convert convert) {
    // 2048 bytes holds the largest block used here: 512 items of 2 bytes, or 128 items of 4 bytes.
    std::array<std::uint8_t, kByteBlock * 4> bytes;
    std::size_t stored = 0;
    while (stored < out.size()) {
        const std::size_t block = std::min(out.size() - stored, blockSamples);
        // fread counts whole items, so a trailing partial sample is never converted.
        const std::size_t got = std::fread(bytes.data(), width, block, file);
        for (std::size_t i = 0; i < got; ++i)
            out[stored + i] = convert(&bytes[i * width]);
        stored += got;
        // A short read means the end of the file or an error; either one ends the read with the
        // samples gathered so far.
        if (got < block)
            break;
    }
    return stored;
}

std::int16_t signed16(const std::uint8_t* bytes) {
    // Signed little-endian 16-bit.
    return static_cast<std::int16_t>(bytes[0] | (bytes[1] << 8));
}

int loadSpeechFile(std::FILE* file, const std::string& path, long length, ConversionState& state) {
    std::array<std::uint8_t, kSpeechHeaderSize> bytes{};
    // The file is reread from byte 0 because the caller has already consumed the magic. A negative
    // length also fails here.
    if (length < static_cast<long>(kSpeechHeaderSize) || std::fseek(file, 0, SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        ShowMessage(
            FormatText("File \"%s\" is too short for a speech file header !\n", path.c_str()));
        return -1;
    }
    const SpeechFileHeader header = ParseSpeechFileHeader(bytes);
    const SpeechFormat format = DescribeSpeechFormat(header);
    if (format.status != SpeechFormat::Status::ok) {
        ShowMessage(SpeechFormatMessage(header, format.status, path));
        return -1;
    }
    const auto dataBytes = static_cast<std::size_t>(length) - kSpeechHeaderSize;
    // 16-bit data takes two bytes per sample: a length of 1048 leaves 1000 data bytes and 500
    // samples.
    const std::size_t counted = format.sampleBits > 8 ? dataBytes / 2 : dataBytes;
    // Never more samples than the state's buffer holds; the rest of the file is ignored.
    const auto out = std::span(state.samples).first(std::min(counted, state.samples.size()));
    state.count = format.sampleBits > 8
                      ? readConverted(file, 2, kWordBlock, out,
                                      [](const std::uint8_t* b) {
                                          // 16-bit speech samples are stored as read, with no bias
                                          // conversion, unlike the 8-bit ones.
                                          return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
                                      })
                      : readConverted(file, 1, kByteBlock, out, [](const std::uint8_t* b) {
                            return BiasedFromUnsigned8(b[0]);
                        });
    // The rate comes from DescribeSpeechFormat, whichever of its three sources gave it.
    state.sourceRate = static_cast<std::uint32_t>(format.rate);
    return 1;
}

int fileFormatError() {
    ShowMessage("File format error");
    return -1;
}

int loadWavFile(std::FILE* file, ConversionState& state) {
    if (std::fseek(file, 0, SEEK_SET) != 0)
        return fileFormatError();
    std::array<char, 4> word{};
    // Scans 4-byte words from the start until one equals kRiffTag, so the tag is found only at a
    // multiple of 4.
    do {
        if (std::fread(word.data(), 1, word.size(), file) != word.size())
            return fileFormatError();
    } while (word != kRiffTag);
    // The RIFF length is read and not used. The next word must be "WAVE", which leaves
    // FindWavChunks at the first chunk.
    if (!ReadWord32(file) || std::fread(word.data(), 1, word.size(), file) != word.size() ||
        word != kWaveForm)
        return fileFormatError();
    const auto chunks = FindWavChunks(file);
    if (!chunks)
        return fileFormatError();
    const WavFormat* format = &chunks->format;
    if (format->formatTag != kPcmFormatTag) {
        ShowMessage("The wave file is not PCM format!");
        return fileFormatError();
    }
    const std::uint32_t* dataLength = &chunks->dataLength;
    // Zero channels would divide by zero in the sample count below.
    if (format->channels == 0)
        return fileFormatError();

    const std::size_t width = format->bitsPerSample > 8 ? 2 : 1;
    // A frame is channels times width bytes: 40000 data bytes of two-channel 16-bit audio give
    // 10000 samples. An unfilled 0xFFFFFFFF size is bounded by the buffer and the end of the file.
    const std::size_t counted = *dataLength / (format->channels * width);
    const auto out = std::span(state.samples).first(std::min(counted, state.samples.size()));
    const bool mono = format->channels == 1;
    // Two-channel input is read one frame at a time and reduced to one biased sample per frame.
    if (mono && width == 2) {
        state.count = readConverted(file, 2, kWordBlock, out, [](const std::uint8_t* b) {
            return BiasedFromSigned16(signed16(b));
        });
    } else if (mono) {
        state.count = readConverted(file, 1, kByteBlock, out, [](const std::uint8_t* b) {
            return BiasedFromUnsigned8(b[0]);
        });
    } else if (width == 2) {
        state.count = readConverted(file, 4, kWordBlock, out, [](const std::uint8_t* b) {
            return BiasedMeanOfSigned16(signed16(b), signed16(b + 2));
        });
    } else {
        state.count = readConverted(file, 2, kByteBlock, out, [](const std::uint8_t* b) {
            return BiasedMeanOfUnsigned8(b[0], b[1]);
        });
    }
    // The rate is taken as the format chunk states it.
    state.sourceRate = format->samplesPerSecond;
    return 1;
}

}  // namespace

int LoadWholeFile(const std::string& path, ConversionState& state) {
    const FileHandle file = OpenFile(path, "rb");
    if (!file) {
        ShowMessage(FormatText("Can't open file : %s", path.c_str()));
        return -1;
    }
    // count is cleared first, and each failure returns before setting it, so a failed load leaves
    // 0.
    state.count = 0;
    const long length = FileLength(file.get());
    std::array<std::uint8_t, 4> magic{};
    // A file that does not start with kSpeechMagic, including one shorter than 4 bytes, is read as
    // WAV. Each loader positions the file itself.
    if (std::fread(magic.data(), 1, magic.size(), file.get()) == magic.size() &&
        magic == kSpeechMagic)
        return loadSpeechFile(file.get(), path, length, state);
    return loadWavFile(file.get(), state);
}

}  // namespace transform
