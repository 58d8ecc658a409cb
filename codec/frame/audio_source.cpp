/*
 * Reads an encoder's input file as biased 16-bit samples. OpenAudioSource resets the source, opens
 * the file and checks its first four bytes. openSpeechFile or openWavFile then fills in the
 * layout, rate, width, tag and sample count, and trustOnlyWhatTheFileHolds caps that count.
 * ReadSamples reads blocks into a stack buffer, and convertBlock turns each layout into biased
 * samples. CheckAudioSource is a separate test of rate and tag.
 */
#include "codec/frame/audio_source.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/frame/library_message.h"
#include "codec/frame/wav_chunks.h"
#include "common/byte_order.h"

namespace transform {
namespace {

constexpr std::array<char, 4> kWaveForm{'W', 'A', 'V', 'E'};
constexpr std::int32_t kLowestDirectRate = 7000;
constexpr std::int32_t kHighestDirectRate = 9000;
// One read of the file for up to 64 KiB of samples: the C library takes most of a large read
// straight from the system, in few calls.
constexpr std::size_t kReadBlockSamples = 16384;
// Four bytes is the widest frame of the unconverted layouts (16-bit stereo); wider converted
// frames get fewer samples per block.
constexpr std::size_t kReadBlockBytes = kReadBlockSamples * 4;
constexpr std::uint16_t kMostChannels = 32;

std::size_t bytesPerSample(const AudioSource& source) {
    // A converted frame holds every channel's value, so 6 channels of 24 bits take 18 bytes. Other
    // layouts store 1 or 2 bytes per channel, doubled for stereo.
    if (source.kind == AudioSourceKind::WavConverted)
        return std::size_t{source.channels} * source.valueBytes;
    const std::size_t width = source.sampleBits > 8 ? 2 : 1;
    return source.kind == AudioSourceKind::WavStereo ? 2 * width : width;
}

// Chooses how a WAV layout is read. The mono and stereo layouts of 8 and 16 bits (and every
// layout of a tag that is not PCM, which the job refuses later) are read as they always were;
// wider integers, 32-bit floats and more channels are converted to one 16-bit channel.
bool chooseWavLayout(const std::string& path, const WavFormat& format, AudioSource& source) {
    // The integer and float tests use sampleFormatTag, while the plain-PCM test and the recorded
    // tag use formatTag.
    const bool integer = format.sampleFormatTag == kPcmFormatTag;
    const bool floating = format.sampleFormatTag == kFloatFormatTag;
    const bool plainPcm =
        format.formatTag == kPcmFormatTag && format.bitsPerSample <= 16 && format.channels <= 2;
    source.formatTag = format.formatTag;
    // An unknown tag takes this path with its tag kept, so CheckAudioSource refuses it later;
    // 12-bit mono PCM is read as 16-bit.
    if (plainPcm || (!integer && !floating)) {
        source.kind = format.channels == 2 ? AudioSourceKind::WavStereo : AudioSourceKind::WavMono;
        source.sampleBits = format.bitsPerSample > 8 ? 16 : 8;
        return true;
    }
    const bool readableInteger = integer && format.bitsPerSample >= 1 && format.bitsPerSample <= 32;
    const bool readableFloat = floating && format.bitsPerSample == 32;
    if ((!readableInteger && !readableFloat) || format.channels > kMostChannels) {
        ShowMessage(
            FormatText("File \"%s\" holds %u channels of %u-bit %s samples, which cannot "
                       "be read !\n",
                       path.c_str(), unsigned{format.channels}, unsigned{format.bitsPerSample},
                       floating ? "float" : "integer"));
        return false;
    }
    source.kind = AudioSourceKind::WavConverted;
    source.formatTag = kPcmFormatTag;  // the samples are delivered as PCM
    source.sampleBits = 16;
    source.channels = format.channels;
    // Bits are rounded up to whole bytes: 20 or 24 bits give 3.
    source.valueBytes = static_cast<std::uint16_t>((format.bitsPerSample + 7) / 8);
    source.floatValues = floating;
    return true;
}

std::int16_t signed16(const std::uint8_t* bytes) {
    return static_cast<std::int16_t>(common::loadLe16({bytes, 2}));
}

// One channel value of a converted layout as a signed 16-bit value: integers keep their top 16
// bits (8-bit values are unsigned), floats are scaled by 32768 and limited to the 16-bit range.
std::int32_t signed16Value(const AudioSource& source, const std::uint8_t* bytes) {
    if (source.floatValues) {
        const std::uint32_t bits = common::loadLe32({bytes, 4});
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        // 0.5 gives 16384; 1.0 gives 32768, limited to 32767; -1.0 and minus infinity give -32768;
        // NaN fails the comparison and gives 0. Other values are truncated toward zero.
        const float scaled = value * 32768.0f;
        if (!(scaled > -32768.0f))  // also NaN
            return scaled != scaled ? 0 : -32768;
        return scaled >= 32767.0f ? 32767 : static_cast<std::int32_t>(scaled);
    }
    switch (source.valueBytes) {
        case 1:
            // 0 gives -32768, 128 gives 0, and 255 gives 32512.
            return (bytes[0] - 128) * 256;
        case 2:
            return signed16(bytes);
        // The bytes are little-endian, so skipping the low bytes keeps the high ones: 3-byte
        // values skip one byte, 4-byte values two.
        case 3:
            return signed16(bytes + 1);
        default:
            return signed16(bytes + 2);
    }
}

// Lowers the counted samples to what the file holds from its current position on.
void trustOnlyWhatTheFileHolds(AudioSource& source) {
    std::FILE* file = source.file.get();
    const long position = std::ftell(file);
    const long length = FileLength(file);
    // A failed ftell returns -1, and a length short of the position would make the unsigned
    // subtraction wrap; both cases leave nothing to read.
    if (position < 0 || length < position) {
        source.remaining = 0;
        return;
    }
    // A header counting 100000 16-bit mono samples, with 1000 bytes left, keeps 500; held is
    // capped to 32 bits before the minimum is taken.
    const auto held = static_cast<unsigned long>(length - position) / bytesPerSample(source);
    source.remaining = static_cast<std::uint32_t>(std::min<unsigned long>(
        source.remaining, static_cast<std::uint32_t>(std::min<unsigned long>(held, UINT32_MAX))));
}

int openSpeechFile(const std::string& path, AudioSource& source) {
    std::FILE* file = source.file.get();
    std::array<std::uint8_t, kSpeechHeaderSize> bytes{};
    // Reading the magic moved the file, so the header is read again from the start, magic
    // included, and the samples are then read from just after it.
    if (std::fseek(file, 0, SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        ShowMessage(
            FormatText("File \"%s\" is too short for a speech file header !\n", path.c_str()));
        return 1;
    }
    source.header = ParseSpeechFileHeader(bytes);
    const SpeechFormat format = DescribeSpeechFormat(source.header);
    if (format.status != SpeechFormat::Status::ok) {
        ShowMessage(SpeechFormatMessage(source.header, format.status, path));
        return 1;
    }
    source.kind = AudioSourceKind::SpeechFile;
    source.rate = format.rate;
    source.sampleBits = format.sampleBits;
    source.formatTag = kSpeechFormatTag;
    // No count comes from the header, so the file length alone sets remaining.
    source.remaining = UINT32_MAX;
    trustOnlyWhatTheFileHolds(source);
    return 0;
}

int openWavFile(const std::string& path, AudioSource& source) {
    std::FILE* file = source.file.get();
    std::array<char, 4> form{};
    // The four bytes after the RIFF tag are read by ReadWord32 and only tested; the form type must
    // follow them.
    if (!ReadWord32(file) || std::fread(form.data(), 1, form.size(), file) != form.size())
        return 1;
    if (form != kWaveForm) {
        ShowMessage(
            FormatText("Unknow RIFF file format %c%c%c%c\n", form[0], form[1], form[2], form[3]));
        return 1;
    }
    const auto chunks = FindWavChunks(file);
    if (!chunks)
        return 1;
    const WavFormat& format = chunks->format;
    source.formatTag = format.formatTag;
    // Zero channels would give a converted layout a frame of 0 bytes, which the sample counts
    // divide by.
    if (format.channels == 0) {
        ShowMessage(FormatText("File \"%s\" declares 0 channels !\n", path.c_str()));
        return 1;
    }
    if (!chooseWavLayout(path, format, source))
        return 1;
    source.rate = static_cast<std::int32_t>(format.samplesPerSecond);
    // 88200 data bytes of 16-bit stereo give 22050 samples; the samples are read from wherever
    // FindWavChunks leaves the file.
    source.remaining = static_cast<std::uint32_t>(chunks->dataLength / bytesPerSample(source));
    trustOnlyWhatTheFileHolds(source);
    return 0;
}

// One loop per layout, so that the choice is made once per block.
void convertBlock(const AudioSource& source, const std::uint8_t* bytes,
                  std::span<std::uint16_t> samples) {
    // 16-bit speech samples are copied as stored, with no bias added, while 16-bit WAV values are
    // biased. 8-bit values of both are unsigned and move to the top byte, so 0x80 becomes 0x8000.
    const bool wide = source.sampleBits > 8;
    const std::size_t n = samples.size();
    switch (source.kind) {
        case AudioSourceKind::SpeechFile:
            if (wide)
                for (std::size_t i = 0; i < n; ++i)
                    samples[i] = common::loadLe16({&bytes[2 * i], 2});
            else
                for (std::size_t i = 0; i < n; ++i)
                    samples[i] = BiasedFromUnsigned8(bytes[i]);
            return;
        case AudioSourceKind::WavMono:
            if (wide)
                for (std::size_t i = 0; i < n; ++i)
                    samples[i] = BiasedFromSigned16(signed16(&bytes[2 * i]));
            else
                for (std::size_t i = 0; i < n; ++i)
                    samples[i] = BiasedFromUnsigned8(bytes[i]);
            return;
        // The stereo mean rounds down: -100 and 300 give (200 + 65536) / 2 = 32868.
        case AudioSourceKind::WavStereo:
            if (wide)
                for (std::size_t i = 0; i < n; ++i)
                    samples[i] =
                        BiasedMeanOfSigned16(signed16(&bytes[4 * i]), signed16(&bytes[4 * i + 2]));
            else
                for (std::size_t i = 0; i < n; ++i)
                    samples[i] = BiasedMeanOfUnsigned8(bytes[2 * i], bytes[2 * i + 1]);
            return;
        case AudioSourceKind::WavConverted: {
            const std::size_t frameBytes = bytesPerSample(source);
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint8_t* frame = &bytes[i * frameBytes];
                std::int64_t sum = 0;
                for (std::size_t c = 0; c < source.channels; ++c)
                    sum += signed16Value(source, frame + c * source.valueBytes);
                // Three values summing to -3 give (-3 + 98304) / 3 = 32767.
                samples[i] = BiasedMeanOfSigned(sum, source.channels);
            }
            return;
        }
    }
}

}  // namespace

int OpenAudioSource(const std::string& path, AudioSource& source) {
    source = AudioSource{};
    source.file = OpenFile(path, "rb");
    if (!source.file) {
        ShowMessage(FormatText("File \"%s\" not found !\n", path.c_str()));
        return 1;
    }
    std::array<std::uint8_t, 4> magic{};
    const std::size_t got = std::fread(magic.data(), 1, magic.size(), source.file.get());
    int result = 1;
    if (got == magic.size() && magic == kSpeechMagic) {
        result = openSpeechFile(path, source);
    } else if (got == magic.size() && std::memcmp(magic.data(), kRiffTag.data(), 4) == 0) {
        result = openWavFile(path, source);
    } else {
        ShowMessage(
            FormatText("File \"%s\" is neither a Quendra nor RIFF file format !\n", path.c_str()));
    }
    if (result != 0)
        CloseAudioSource(source);
    return result;
}

std::size_t ReadSamples(std::span<std::uint16_t> samples, AudioSource& source) {
    if (!source.file)
        return 0;
    const std::size_t wanted = std::min<std::size_t>(samples.size(), source.remaining);
    const std::size_t width = bytesPerSample(source);
    std::array<std::uint8_t, kReadBlockBytes> bytes;
    // Keeps each read within the buffer: 16-bit stereo keeps 16384 samples per block, and a
    // 128-byte converted frame (32 channels of 4 bytes) keeps 512.
    const std::size_t blockSamples = std::min(kReadBlockSamples, kReadBlockBytes / width);
    std::size_t stored = 0;
    while (stored < wanted) {
        const std::size_t block = std::min(wanted - stored, blockSamples);
        // fread counts whole samples only, so a trailing partial sample is never converted.
        const std::size_t got = std::fread(bytes.data(), width, block, source.file.get());
        convertBlock(source, bytes.data(), samples.subspan(stored, got));
        stored += got;
        // A short read ends the source for good, even if the header counted more samples.
        if (got < block) {
            source.remaining = 0;
            return stored;
        }
    }
    source.remaining -= static_cast<std::uint32_t>(stored);
    return stored;
}

int CheckAudioSource(const AudioSource& source) {
    if (source.rate > kHighestDirectRate || source.rate < kLowestDirectRate) {
        ShowMessage(FormatText("Sample frequency = %d Hz\nPlease adjust the sampling rate 8 KHz.\n",
                               source.rate));
        return 1;
    }
    // A float WAV passes here because chooseWavLayout recorded PCM for it; an unknown tag kept by
    // the unconverted path is refused.
    if (source.formatTag != kPcmFormatTag && source.formatTag != kSpeechFormatTag) {
        ShowMessage("Error : This file WAVE file is not in a PCM format !");
        return 1;
    }
    return 0;
}

void CloseAudioSource(AudioSource& source) {
    source.file.reset();
}

}  // namespace transform
