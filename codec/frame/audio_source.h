// The streaming reader of an encoder's input: recognises a speech file or a WAV file, parses its
// header and hands out biased samples (signed value + 32768, 0x8000 is silence).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "codec/frame/file_handle.h"
#include "codec/frame/speech_file_header.h"

namespace transform {

enum class AudioSourceKind : std::uint16_t {
    SpeechFile = 0x100,
    WavMono = 0x101,
    WavStereo = 0x102,
    // Any other WAV layout that can be read: 24- or 32-bit integers, 32-bit floats, more than
    // two channels. Each value is brought to 16 bits and a frame's values are mixed to one.
    WavConverted = 0x103,
};

inline constexpr std::int16_t kPcmFormatTag = 1;
inline constexpr std::int16_t kSpeechFormatTag = -1;

inline constexpr std::array<char, 4> kRiffTag{'R', 'I', 'F', 'F'};

struct AudioSource {
    SpeechFileHeader header{};  // speech files only
    std::int32_t rate = 0;
    FileHandle file;  // positioned at the next sample
    std::uint32_t remaining = 0;
    AudioSourceKind kind = AudioSourceKind::WavMono;
    std::int16_t formatTag = 0;
    std::uint16_t sampleBits = 0;
    // WavConverted only: the layout of a frame.
    std::uint16_t channels = 0;
    std::uint16_t valueBytes = 0;
    bool floatValues = false;
};

// Opens and recognises the file. Returns 0 on success, 1 on failure (a message has been shown
// where there is one to show). A header that counts more samples than the file holds is
// trusted only as far as the file reaches.
int OpenAudioSource(const std::string& path, AudioSource& source);

// Reads up to samples.size() biased samples, never more than remaining, and lowers remaining by
// the number returned. A read that meets the end of the file ends the source.
std::size_t ReadSamples(std::span<std::uint16_t> samples, AudioSource& source);

// 0 when the source can be coded directly, 1 after showing why not.
int CheckAudioSource(const AudioSource& source);

void CloseAudioSource(AudioSource& source);

// Biased samples from the stored forms.
inline std::uint16_t BiasedFromUnsigned8(std::uint8_t b) {
    return static_cast<std::uint16_t>(b << 8);
}
inline std::uint16_t BiasedFromSigned16(std::int16_t v) {
    return static_cast<std::uint16_t>(v + 32768);
}
inline std::uint16_t BiasedMeanOfSigned16(std::int16_t left, std::int16_t right) {
    return static_cast<std::uint16_t>((left + right + 65536) / 2);
}
inline std::uint16_t BiasedMeanOfUnsigned8(std::uint8_t left, std::uint8_t right) {
    return static_cast<std::uint16_t>((left + right) * 128);
}
// The biased mean of a frame's signed 16-bit values, rounded down as the stereo mean is.
inline std::uint16_t BiasedMeanOfSigned(std::int64_t sum, std::int64_t count) {
    const std::int64_t bias = 32768 * count;
    return static_cast<std::uint16_t>((sum + bias) / count);
}

}  // namespace transform
