// WAV files as other programs write them: chunks of any size in any order, wider and float
// samples, the extensible format and more than two channels. Each is read to the samples that the
// plain 16-bit layout of the same signal gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec/frame/audio_source.h"
#include "platform/user/message_box.h"
#include "tests/codec/frame/test_files.h"

namespace transform {
namespace {

using testing::Bytes;
using testing::put16;
using testing::put32;
using testing::putText;
using testing::ScratchDir;

// id is written raw, so it must be exactly four characters for the chunk header to line up.
struct Chunk {
    std::string id;
    Bytes body;
};

// A RIFF/WAVE file of the given chunks, each followed by its pad byte when its size is odd.
Bytes riff(const std::vector<Chunk>& chunks) {
    Bytes body;
    putText(body, "WAVE");
    for (const Chunk& chunk : chunks) {
        putText(body, chunk.id);
        // The size field counts the body without its pad byte, e.g. a 5-byte body is declared as 5
        // and takes 6 bytes in the file.
        put32(body, static_cast<std::uint32_t>(chunk.body.size()));
        body.insert(body.end(), chunk.body.begin(), chunk.body.end());
        if (chunk.body.size() % 2 != 0)
            body.push_back(0);
    }
    Bytes file;
    putText(file, "RIFF");
    // The RIFF size counts "WAVE" and every chunk with its pad.
    put32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes formatBody(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits,
                 std::uint16_t subFormatTag = 0) {
    // Bytes per frame round the width up to whole bytes: 24-bit mono gives 3, and 32-bit stereo
    // gives 8.
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
    Bytes body;
    put16(body, tag);
    put16(body, channels);
    // Every file built here declares 8000 Hz.
    put32(body, 8000);
    put32(body, 8000u * blockAlign);
    put16(body, blockAlign);
    put16(body, bits);
    // The extensible layout adds a 22-byte extension: valid bits, a channel mask of 0, and a
    // 16-byte sub-format GUID made of the 2-byte tag plus the 14 fixed bytes below.
    if (tag == 0xFFFE) {
        put16(body, 22);
        put16(body, bits);
        put32(body, 0);
        put16(body, subFormatTag);  // the sub-format GUID begins with the tag
        const std::uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        body.insert(body.end(), std::begin(rest), std::end(rest));
    }
    return body;
}

// The signal: signed 16-bit frames of `channels` values.
std::vector<std::int16_t> signal(std::size_t frames, std::size_t channels) {
    std::vector<std::int16_t> values;
    for (std::size_t n = 0; n < frames; ++n)
        for (std::size_t c = 0; c < channels; ++c)
            values.push_back(static_cast<std::int16_t>(
                std::lround(12000 * std::sin(0.05 * double(n) * double(c + 1)) - 700 * double(c))));
    return values;
}

Bytes pcm16(const std::vector<std::int16_t>& values) {
    Bytes bytes;
    for (const std::int16_t v : values)
        put16(bytes, static_cast<std::uint16_t>(v));
    return bytes;
}

// The biased samples a reader must give for frames of signed 16-bit values: their mean, rounded
// down as the stereo rule does.
std::vector<std::uint16_t> mixed(const std::vector<std::int16_t>& values, std::size_t channels) {
    std::vector<std::uint16_t> samples;
    // One output sample per frame of `channels` values.
    for (std::size_t at = 0; at < values.size(); at += channels) {
        std::int64_t sum = 0;
        for (std::size_t c = 0; c < channels; ++c)
            sum += values[at + c];
        samples.push_back(
            static_cast<std::uint16_t>((sum + 32768 * static_cast<std::int64_t>(channels)) /
                                       static_cast<std::int64_t>(channels)));
    }
    return samples;
}

std::vector<std::uint16_t> readWhole(const std::string& path) {
    AudioSource source;
    EXPECT_EQ(OpenAudioSource(path, source), 0) << path;
    // Both calls are expected to return 0 before any samples are read.
    EXPECT_EQ(CheckAudioSource(source), 0) << path;
    // The buffer has 16 slots beyond source.remaining and is then trimmed to the count that
    // ReadSamples returns.
    std::vector<std::uint16_t> samples(source.remaining + 16);
    samples.resize(ReadSamples(samples, source));
    return samples;
}

struct LayoutCase {
    std::string name;
    std::size_t channels;
    // Builds the file from the interleaved signal values for the case's channel count.
    std::function<Bytes(const std::vector<std::int16_t>& values)> file;
};

class WavLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WavLayouts, GiveTheSamplesOfThePlainLayout) {
    const LayoutCase& c = GetParam();
    // 300 frames, interleaved for c.channels.
    const std::vector<std::int16_t> values = signal(300, c.channels);
    ScratchDir dir;
    testing::writeFile(dir.path("in.wav"), c.file(values));
    const platform::user::MessageBoxRecorder boxes;
    // The expected samples come from the signed values alone, so they are the same for every
    // layout; no message box may appear.
    EXPECT_EQ(readWhole(dir.path("in.wav")), mixed(values, c.channels));
    EXPECT_TRUE(boxes.texts().empty());
}

// The given chunks come first, then a plain mono 16-bit format chunk and the data.
Bytes plainMono(const std::vector<std::int16_t>& v, std::vector<Chunk> before) {
    before.push_back({"fmt ", formatBody(1, 1, 16)});
    before.push_back({"data", pcm16(v)});
    return riff(before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WavLayouts,
    ::testing::Values(
        LayoutCase{"Bext602BytesBeforeFormat", 1,
                   [](const auto& v) {
                       // A 602-byte chunk is even-sized, so it needs no pad byte.
                       return plainMono(v, {{"bext", Bytes(602, 0x20)}});
                   }},
        LayoutCase{"Junk6BytesBeforeFormat", 1,
                   [](const auto& v) {
                       return plainMono(v, {{"JUNK", Bytes(6, 0)}});
                   }},
        LayoutCase{"OddSizedChunkBeforeFormat", 1,
                   [](const auto& v) {
                       // A 5-byte body needs a pad byte, and its text "fmtda" must not be mistaken
                       // for a chunk id.
                       return plainMono(v, {{"note", Bytes{'f', 'm', 't', 'd', 'a'}}});
                   }},
        LayoutCase{
            "DataInsideAListBeforeTheSamples", 1,
            [](const auto& v) {
                // The LIST body is "INFO" followed by a 12-byte "ICMT" subchunk whose text
                // contains "data", which must not be taken for the data chunk.
                Bytes list;
                putText(list, "INFOICMT");
                put32(list, 12);
                putText(list, "data in text");
                return riff({{"fmt ", formatBody(1, 1, 16)}, {"LIST", list}, {"data", pcm16(v)}});
            }},
        LayoutCase{"FormatAfterData", 1,
                   [](const auto& v) {
                       // The data chunk comes before the format chunk, so the reader must look for
                       // the format further into the file.
                       return riff({{"data", pcm16(v)}, {"fmt ", formatBody(1, 1, 16)}});
                   }},
        LayoutCase{"Pcm24Bit", 1,
                   [](const auto& v) {
                       Bytes data;
                       // Each sample takes three bytes with the value in the top two, so the
                       // expected samples require the low byte to be dropped.
                       for (const std::int16_t x : v) {
                           data.push_back(0x5A);  // the low byte that 16 bits cannot keep
                           put16(data, static_cast<std::uint16_t>(x));
                       }
                       return riff({{"fmt ", formatBody(1, 1, 24)}, {"data", data}});
                   }},
        LayoutCase{"Pcm32BitStereo", 2,
                   [](const auto& v) {
                       Bytes data;
                       for (const std::int16_t x : v) {
                           // Each 32-bit sample has 0xA5A5 in its low half and the value in its
                           // high half; the values alternate between the two channels.
                           put16(data, 0xA5A5);
                           put16(data, static_cast<std::uint16_t>(x));
                       }
                       return riff({{"fmt ", formatBody(1, 2, 32)}, {"data", data}});
                   }},
        LayoutCase{"Float32", 1,
                   [](const auto& v) {
                       Bytes data;
                       for (const std::int16_t x : v) {
                           // Dividing an int16 by 32768 is exact in float, so the reader must
                           // scale by 32768 to get x back.
                           const float f = static_cast<float>(x) / 32768.0f;
                           std::uint32_t bits = 0;
                           // memcpy takes the float's bit pattern, which put32 then writes
                           // little-endian.
                           std::memcpy(&bits, &f, sizeof bits);
                           put32(data, bits);
                       }
                       return riff({{"fmt ", formatBody(3, 1, 32)}, {"data", data}});
                   }},
        LayoutCase{"ExtensiblePcm16Stereo", 2,
                   [](const auto& v) {
                       // The extensible format with PCM sub-format tag 1.
                       return riff({{"fmt ", formatBody(0xFFFE, 2, 16, 1)}, {"data", pcm16(v)}});
                   }},
        LayoutCase{"FourChannels", 4,
                   [](const auto& v) {
                       // The expected value is the floor of the mean of the four channels.
                       return riff({{"fmt ", formatBody(1, 4, 16)}, {"data", pcm16(v)}});
                   }}),
    [](const auto& testCase) { return testCase.param.name; });

TEST(WavLayouts, AnUnreadableLayoutIsRefusedWithAMessage) {
    ScratchDir dir;
    const std::string path = dir.path("double.wav");
    // A 64-bit float layout, which the reader refuses.
    testing::writeFile(path, riff({{"fmt ", formatBody(3, 1, 64)}, {"data", Bytes(64, 0)}}));
    const platform::user::MessageBoxRecorder boxes;
    AudioSource source;
    // OpenAudioSource returns 1 and records exactly one message, naming the path, the channel
    // count and the sample kind.
    EXPECT_EQ(OpenAudioSource(path, source), 1);
    EXPECT_EQ(boxes.texts(),
              std::vector<std::string>{"File \"" + path +
                                       "\" holds 1 channels of 64-bit float samples, "
                                       "which cannot be read !\n"});
}

}  // namespace
}  // namespace transform
