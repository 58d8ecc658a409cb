// The streaming input reader (AudioSource) on real files, well-formed and bad.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codec/frame/audio_source.h"
#include "platform/user/message_box.h"
#include "tests/codec/frame/test_files.h"

namespace transform {
namespace {

using testing::Bytes;
using testing::makeSpeechFile;
using testing::makeWav;
using testing::ScratchDir;
using testing::SpeechLayout;
using testing::WavLayout;
using testing::writeFile;

// Sizes the buffer 16 slots past source.remaining, so a reader that gave more than it announced
// would show up as extra samples; the vector is then cut to the count ReadSamples returns.
std::vector<std::uint16_t> readAll(AudioSource& source) {
    std::vector<std::uint16_t> samples(source.remaining + 16);
    samples.resize(ReadSamples(samples, source));
    return samples;
}

// One WAV case: the layout, the values written as its data (raw bytes when bits is 8, signed
// samples otherwise), and the unsigned samples the reader must give back.
struct MixCase {
    const char* name;
    WavLayout layout;
    std::vector<std::int16_t> values;
    std::vector<std::uint16_t> expected;
};

class WavFiles : public ::testing::TestWithParam<MixCase> {};

// An accepted file must report its rate, give exactly the expected samples and show no message
// box.
TEST_P(WavFiles, DeliverBiasedSamples) {
    ScratchDir dir;
    const std::string path = dir.path("in.wav");
    writeFile(path, makeWav(GetParam().layout, GetParam().values));
    // Collects the message boxes shown while it lives; for a good file its texts must stay empty.
    platform::user::MessageBoxRecorder boxes;

    AudioSource source;
    ASSERT_EQ(OpenAudioSource(path, source), 0);
    EXPECT_EQ(source.rate, static_cast<std::int32_t>(GetParam().layout.rate));
    EXPECT_EQ(readAll(source), GetParam().expected);
    EXPECT_TRUE(boxes.texts().empty());
}

// Worked cases: 16-bit samples get 0x8000 added, so -32768 gives 0 and 32767 gives 0xFFFF; 8-bit
// bytes move to the high byte, 0xFF giving 0xFF00; stereo frames are averaged before biasing, (300
// + 100) / 2 = 200 giving 32968; 8-bit stereo gives the byte sum times 128, (0xFF + 0x01) * 128 =
// 0x8000; an 18-byte format chunk and a LIST chunk ahead of the data are skipped.
INSTANTIATE_TEST_SUITE_P(
    Wav, WavFiles,
    ::testing::Values(
        MixCase{"Mono16",
                {.rate = 8000},
                {0, 1000, -1000, 32767, -32768},
                {0x8000, 0x8000 + 1000, 0x8000 - 1000, 0xFFFF, 0}},
        MixCase{"Mono8", {.bits = 8}, {0x80, 0x00, 0xFF}, {0x8000, 0x0000, 0xFF00}},
        MixCase{"Stereo16OppositeCancels",
                {.channels = 2},
                {1000, -1000, 300, 100},
                {32768, 32768 + 200}},
        MixCase{"Stereo16FullScale", {.channels = 2}, {-32768, -32768, 32767, 32767}, {0, 65535}},
        MixCase{"Stereo8Silence",
                {.channels = 2, .bits = 8},
                {0x80, 0x80, 0xFF, 0x01},
                {0x8000, (0xFF + 0x01) * 128}},
        MixCase{"LongFormatAndListChunk",
                {.rate = 44100, .fmtLength = 18, .listChunkBeforeData = true},
                {5, -5, 7},
                {0x8005, 0x7FFB, 0x8007}}),
    testing::CaseName());

// Four samples are read into a ten-slot buffer: the read stops at the four the file holds,
// remaining drops to 0, and a further read gives nothing.
TEST(AudioSource, ReadStopsAtRemaining) {
    ScratchDir dir;
    const std::string path = dir.path("four.wav");
    writeFile(path, makeWav({}, {1, 2, 3, 4}));
    AudioSource source;
    ASSERT_EQ(OpenAudioSource(path, source), 0);
    std::vector<std::uint16_t> samples(10);
    EXPECT_EQ(ReadSamples(samples, source), 4u);
    EXPECT_EQ(source.remaining, 0u);
    EXPECT_EQ(ReadSamples(samples, source), 0u);
}

// With 100 samples and ten slots, one read fills the buffer and leaves 90 remaining, and each
// sample 7 comes back as 0x8007.
TEST(AudioSource, ReadStopsAtTheBufferSize) {
    ScratchDir dir;
    const std::string path = dir.path("long.wav");
    writeFile(path, makeWav({}, std::vector<std::int16_t>(100, 7)));
    AudioSource source;
    ASSERT_EQ(OpenAudioSource(path, source), 0);
    std::vector<std::uint16_t> samples(10);
    EXPECT_EQ(ReadSamples(samples, source), 10u);
    EXPECT_EQ(source.remaining, 90u);
    EXPECT_EQ(samples, std::vector<std::uint16_t>(10, 0x8007));
}

// The data chunk claims 0x7FFFFFF0 bytes but only six follow, so remaining is cut to the three
// samples present and reading gives exactly those.
TEST(AudioSource, DataLengthBeyondTheFileIsTrustedOnlyAsFarAsTheFileReaches) {
    ScratchDir dir;
    const std::string path = dir.path("short.wav");
    writeFile(path, makeWav({.declaredDataBytes = 0x7FFFFFF0}, {1, 2, 3}));
    AudioSource source;
    ASSERT_EQ(OpenAudioSource(path, source), 0);
    EXPECT_EQ(source.remaining, 3u);
    EXPECT_EQ(readAll(source).size(), 3u);
}

// One speech-file case: the header layout, the raw data bytes after it, and the rate, sample width
// and unsigned samples the reader must report.
struct SpeechCase {
    const char* name;
    SpeechLayout layout;
    Bytes data;
    std::int32_t rate;
    std::uint16_t bits;
    std::vector<std::uint16_t> expected;
};

class SpeechFiles : public ::testing::TestWithParam<SpeechCase> {};

// Besides the samples, the source must name itself a speech file and carry kSpeechFormatTag as its
// format tag.
TEST_P(SpeechFiles, GiveRateWidthAndSamples) {
    ScratchDir dir;
    const std::string path = dir.path("in.spc");
    writeFile(path, makeSpeechFile(GetParam().layout, GetParam().data));
    platform::user::MessageBoxRecorder boxes;
    AudioSource source;
    ASSERT_EQ(OpenAudioSource(path, source), 0);
    EXPECT_EQ(source.kind, AudioSourceKind::SpeechFile);
    EXPECT_EQ(source.formatTag, kSpeechFormatTag);
    EXPECT_EQ(source.rate, GetParam().rate);
    EXPECT_EQ(source.sampleBits, GetParam().bits);
    EXPECT_EQ(readAll(source), GetParam().expected);
    EXPECT_TRUE(boxes.texts().empty());
}

// Worked cases: rate index 12 gives 8013 Hz; 16-bit data is read little-endian with no bias added,
// 0x34 0x12 giving 0x1234; dividers 8 and 36 give 7822 Hz, and a dividerA of 5 is taken as 9,
// giving 7040 Hz with 40; 8-bit bytes move to the high byte; the legacy identifier forces 8 bits
// although the width field says 14; a third byte without a partner is dropped.
INSTANTIATE_TEST_SUITE_P(
    Speech, SpeechFiles,
    ::testing::Values(
        SpeechCase{
            "RateIndex12", {.rateIndex = 12}, {0x00, 0x80, 0x34, 0x12}, 8013, 16, {0x8000, 0x1234}},
        SpeechCase{"DividersRoundDown",
                   {.rateFromDividers = 1, .dividerA = 8, .dividerB = 36},
                   {},
                   7822,
                   16,
                   {}},
        SpeechCase{"SmallDividerACountsAsNine",
                   {.rateFromDividers = 1, .dividerA = 5, .dividerB = 40},
                   {},
                   7040,
                   16,
                   {}},
        SpeechCase{"EightBitSamples",
                   {.sampleWidth = 8},
                   {0x80, 0x00, 0xFF},
                   8013,
                   8,
                   {0x8000, 0x0000, 0xFF00}},
        SpeechCase{"LegacyIdMeansEightBits",
                   {.legacyId = {0xFC, 0x03, 0x32, 0x00}, .sampleWidth = 14},
                   {0x81, 0x7F},
                   8013,
                   8,
                   {0x8100, 0x7F00}},
        SpeechCase{"OddByteIsIgnored", {}, {0x00, 0x80, 0x01}, 8013, 16, {0x8000}},
        SpeechCase{"HeaderOnly", {}, {}, 8013, 16, {}}),
    testing::CaseName());

// A 15-character name leaves no terminating zero, so the file is refused with one message that
// lists the first four identifier bytes in hex.
TEST(SpeechFiles, NameMustEndWithANul) {
    ScratchDir dir;
    const std::string path = dir.path("in.spc");
    writeFile(path, makeSpeechFile({.name = "QUENDRA SPEECHX"}, {}));
    platform::user::MessageBoxRecorder boxes;
    AudioSource source;
    EXPECT_EQ(OpenAudioSource(path, source), 1);
    ASSERT_EQ(boxes.texts().size(), 1u);
    EXPECT_NE(boxes.texts()[0].find("unknown speech file identifier 51 55 45 4E"),
              std::string::npos)
        << boxes.texts()[0];
}

// Opening succeeds for all of these. Only CheckAudioSource refuses, returning 1 with one MB_OK
// box, for a rate outside 7000 to 9000 Hz inclusive or a format tag other than 1.
TEST(AudioSource, CheckAcceptsOnlyRatesFrom7000To9000AndPcm) {
    ScratchDir dir;
    struct Case {
        std::uint32_t rate;
        std::uint16_t tag;
        const char* message;  // nothing when the source can be coded directly
    };
    const std::vector<Case> cases{
        {7000, 1, nullptr},
        {9000, 1, nullptr},
        {6999, 1, "Sample frequency = 6999 Hz\nPlease adjust the sampling rate 8 KHz.\n"},
        {9001, 1, "Sample frequency = 9001 Hz\nPlease adjust the sampling rate 8 KHz.\n"},
        {8000, 2, "Error : This file WAVE file is not in a PCM format !"},
    };
    for (const Case& c : cases) {
        // The same path is rewritten for each case, and each case gets its own recorder and
        // source.
        const std::string path = dir.path("rate.wav");
        writeFile(path, makeWav({.formatTag = c.tag, .rate = c.rate}, {1, 2}));
        platform::user::MessageBoxRecorder boxes;
        AudioSource source;
        ASSERT_EQ(OpenAudioSource(path, source), 0) << c.rate;
        EXPECT_EQ(CheckAudioSource(source), c.message ? 1 : 0) << c.rate;
        if (c.message) {
            ASSERT_EQ(boxes.boxes().size(), 1u);
            EXPECT_EQ(boxes.boxes()[0].text, c.message);
            EXPECT_EQ(boxes.boxes()[0].type, MB_OK);
        } else {
            EXPECT_TRUE(boxes.boxes().empty());
        }
    }
}

// One malformed file and the single message it must produce.
struct BadInput {
    const char* name;
    Bytes bytes;
    const char* message;  // with %s for the path; nullptr: the reader fails without a message
};

// Keeps the first length bytes of an encoded file; every caller passes a length shorter than the
// file.
Bytes truncated(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// Overwrites bytes 8 to 11, the RIFF form type that a WAV file holds as "WAVE", and leaves the
// rest of a valid one-sample file.
Bytes withFormType(const char* form) {
    Bytes bytes = makeWav({}, {1});
    std::copy_n(form, 4, bytes.begin() + 8);
    return bytes;
}

class BadInputs : public ::testing::TestWithParam<BadInput> {};

// A refused file returns 1, keeps no open file in the source, and shows either no box or exactly
// one with the path put in for %s.
TEST_P(BadInputs, AreRejectedWithTheirMessage) {
    ScratchDir dir;
    const std::string path = dir.path("bad.wav");
    writeFile(path, GetParam().bytes);
    platform::user::MessageBoxRecorder boxes;
    AudioSource source;
    EXPECT_EQ(OpenAudioSource(path, source), 1);
    EXPECT_FALSE(source.file);
    if (GetParam().message == nullptr) {
        EXPECT_TRUE(boxes.texts().empty());
    } else {
        ASSERT_EQ(boxes.texts().size(), 1u);
        std::string expected = GetParam().message;
        if (const auto at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, path);
        EXPECT_EQ(boxes.texts()[0], expected);
    }
}

// The cut files stop inside the RIFF header (4 bytes), inside the format chunk (30), right after
// it with no data chunk (36), and between the data identifier and its length (40). These fail
// quietly, while each of the other cases names its fault.
INSTANTIATE_TEST_SUITE_P(
    Files, BadInputs,
    ::testing::Values(
        BadInput{"Empty", {}, "File \"%s\" is neither a Quendra nor RIFF file format !\n"},
        BadInput{"Garbage",
                 {'M', 'Z', 0x90, 0x00, 1, 2, 3},
                 "File \"%s\" is neither a Quendra nor RIFF file format !\n"},
        BadInput{"AviForm", withFormType("AVI "), "Unknow RIFF file format AVI \n"},
        BadInput{"RiffOnly", truncated(makeWav({}, {1}), 4), nullptr},
        BadInput{"CutInFormat", truncated(makeWav({}, {1}), 30), nullptr},
        BadInput{"CutBeforeDataLength", truncated(makeWav({}, {1}), 40), nullptr},
        BadInput{"NoData", truncated(makeWav({}, {1}), 36), nullptr},
        BadInput{"ZeroChannels", makeWav({.channels = 0}, {1, 2}),
                 "File \"%s\" declares 0 channels !\n"},
        BadInput{"SpeechHeaderCut", truncated(makeSpeechFile({}, {}), 30),
                 "File \"%s\" is too short for a speech file header !\n"},
        BadInput{"UnknownLegacyId", makeSpeechFile({.legacyId = {0xFC, 0x03, 0x92, 0x00}}, {1, 2}),
                 "File \"%s\" has an unknown speech file identifier FC 03 92 00 !\n"},
        BadInput{"RateIndex41", makeSpeechFile({.rateIndex = 41}, {1, 2}),
                 "File \"%s\" has the speech rate index 41, above 40 !\n"},
        BadInput{"DividerB0",
                 makeSpeechFile({.rateFromDividers = 1, .dividerA = 9, .dividerB = 0}, {1, 2}),
                 "File \"%s\" has a speech rate divider of 0 !\n"}),
    testing::CaseName());

// A path that does not exist gives result 1 and the single "not found" message with the path
// quoted.
TEST(AudioSource, MissingFileIsReported) {
    ScratchDir dir;
    const std::string path = dir.path("absent.wav");
    platform::user::MessageBoxRecorder boxes;
    AudioSource source;
    EXPECT_EQ(OpenAudioSource(path, source), 1);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"File \"" + path + "\" not found !\n"});
}

// Every prefix of a valid file is either read or rejected, never read past its end.
// A cut file gives a prefix of the whole file's samples without a message, or fails.
TEST(AudioSource, EveryTruncationOfAValidFileIsHandled) {
    ScratchDir dir;
    const std::string path = dir.path("cut.wav");
    // The file is stereo, with an 18-byte format chunk and a LIST chunk, so cuts land in every
    // part of the header; its six values form three frames and so three mixed samples.
    const Bytes full =
        makeWav({.channels = 2, .fmtLength = 18, .listChunkBeforeData = true}, {1, 2, 3, 4, 5, 6});
    writeFile(path, full);
    AudioSource whole;
    ASSERT_EQ(OpenAudioSource(path, whole), 0);
    const std::vector<std::uint16_t> allSamples = readAll(whole);
    ASSERT_EQ(allSamples.size(), 3u);

    // True when samples matches the start of the whole file's samples and is no longer than them.
    const auto isPrefix = [&allSamples](const std::vector<std::uint16_t>& samples) {
        return samples.size() <= allSamples.size() &&
               std::equal(samples.begin(), samples.end(), allSamples.begin());
    };
    // Every length from zero up to one byte short of the full file is tried.
    for (std::size_t length = 0; length < full.size(); ++length) {
        writeFile(path, truncated(full, length));
        const platform::user::MessageBoxRecorder boxes;
        AudioSource source;
        // A refused cut may show a message. Only accepted cuts are checked, and they must stay
        // silent.
        if (OpenAudioSource(path, source) == 0) {
            EXPECT_TRUE(isPrefix(readAll(source))) << length;
            EXPECT_TRUE(boxes.texts().empty()) << length;
        }
    }
}

}  // namespace
}  // namespace transform
