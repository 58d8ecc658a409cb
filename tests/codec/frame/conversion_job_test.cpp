// The encoder and decoder jobs of TOLV3200 end to end: real files, the scripted progress
// component registered as "progress.dll", message boxes recorded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "codec/frame/conversion_job.h"
#include "codec/frame/message_pump.h"
#include "codec/frame/resampler.h"
#include "codec/frame/tolv3200_stream.h"
#include "codec/tolv3200/tolv3200_coder.h"
#include "platform/user/message_box.h"
#include "platform/user/messages.h"
#include "platform/user/modules.h"
#include "progress/scripted_progress.h"
#include "tests/codec/frame/test_files.h"

namespace transform {
namespace {

using progress::EscapePress;
using progress::ScriptedProgress;
using testing::Bytes;
using testing::makeWav;
using testing::ScratchDir;
using testing::writeFile;

namespace fs = std::filesystem;

// Pairs the TOLV3200 title with its coding loop; the decoder's title function ignores the stream
// file.
const EncoderCodec kTolv3200Encoder{kTolv3200EncodingTitle, Tolv3200EncodeLoop};
const DecoderCodec kTolv3200Decoder{[](std::FILE*) { return std::string(kTolv3200DecodingTitle); },
                                    Tolv3200DecodeLoop};

// Runs the whole encoder job. The tests read 1 as success and 0 as failure.
int encode(const std::string& in, const std::string& out) {
    return RunEncoderJob(in.c_str(), out.c_str(), kTolv3200Encoder);
}

int decode(const std::string& in, const std::string& out) {
    return RunDecoderJob(in.c_str(), out.c_str(), kTolv3200Decoder);
}

// The stream the coder gives for signed samples, computed sample by sample.
Bytes referenceStream(const std::vector<std::int16_t>& samples) {
    // Each sample is shifted right one bit before coding, two codewords are packed into one byte,
    // and a last sample without a partner is dropped, so 2001 samples give 1000 bytes.
    AdpcmState state{};
    Tolv3200InitState(state);
    Tolv3200BytePacker packer;
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        const std::uint8_t a =
            Tolv3200EncodeSample(static_cast<std::int16_t>(samples[i] >> 1), state);
        const std::uint8_t b =
            Tolv3200EncodeSample(static_cast<std::int16_t>(samples[i + 1] >> 1), state);
        bytes.push_back(packer.Pack(a, b));
    }
    return bytes;
}

// 130 zero samples give 65 bytes: 0x0F, then twice 31 bytes of 0xFF followed by 0xFE.
TEST(EncoderJob, SilenceGivesTheListedStream) {
    ScratchDir dir;
    writeFile(dir.path("silence.wav"), makeWav({}, std::vector<std::int16_t>(130, 0)));
    ScriptedProgress progress;
    platform::user::MessageBoxRecorder boxes;
    ASSERT_EQ(encode(dir.path("silence.wav"), dir.path("silence.rec")), 1);

    Bytes expected{0x0F};
    for (int run = 0; run < 2; ++run) {
        expected.insert(expected.end(), 31, 0xFF);
        expected.push_back(0xFE);
    }
    EXPECT_EQ(testing::readFile(dir.path("silence.rec")), expected);
    EXPECT_TRUE(boxes.texts().empty());
    ASSERT_EQ(progress.displays().size(), 1u);
    EXPECT_EQ(progress.displays()[0].title, "TOLV3200 Encoding ...");
    EXPECT_EQ(progress.displays()[0].closingText, "");
    EXPECT_EQ(progress.displays()[0].positions.front(), 1);  // the first unit sends a position
    EXPECT_EQ(progress.displays()[0].positions.back(), 100);
    // Allows at most one position for each percent from 0 to 100.
    EXPECT_LE(progress.displays()[0].positions.size(), 101u);
}

// Zero to three samples give count / 2 bytes (none, none, one, one); the odd sample is never
// coded.
TEST(EncoderJob, ShortInputsGiveOneByteOrNone) {
    ScratchDir dir;
    ScriptedProgress progress;
    for (const std::size_t count : {0u, 1u, 2u, 3u}) {
        writeFile(dir.path("in.wav"), makeWav({}, std::vector<std::int16_t>(count, 1000)));
        ASSERT_EQ(encode(dir.path("in.wav"), dir.path("out.rec")), 1) << count;
        EXPECT_EQ(testing::readFile(dir.path("out.rec")).size(), count / 2) << count;
    }
}

// The speech file stores each sample biased by 32768 at rate index 12 (8013 Hz), inside the direct
// range, so both inputs reach the coder unchanged and must match the reference stream.
TEST(EncoderJob, SpeechFileAndWavOfTheSameSamplesGiveTheSameStream) {
    ScratchDir dir;
    const auto samples = testing::tone(300, 9000, 2001, 8000);
    Bytes speechData;
    for (const std::int16_t s : samples)
        testing::put16(speechData, static_cast<std::uint16_t>(s + 32768));
    writeFile(dir.path("in.spc"), testing::makeSpeechFile({.rateIndex = 12}, speechData));
    writeFile(dir.path("in.wav"), makeWav({}, samples));
    ScriptedProgress progress;
    ASSERT_EQ(encode(dir.path("in.spc"), dir.path("speech.rec")), 1);
    ASSERT_EQ(encode(dir.path("in.wav"), dir.path("wav.rec")), 1);
    const Bytes expected = referenceStream(samples);
    EXPECT_EQ(expected.size(), 1000u);
    EXPECT_EQ(testing::readFile(dir.path("speech.rec")), expected);
    EXPECT_EQ(testing::readFile(dir.path("wav.rec")), expected);
}

// 7000 and 9000 Hz are coded as read. 6999 and 9001 Hz are converted to 8000 Hz: 900 * 8000 / 6999
// / 2 is about 514 bytes, and 900 * 8000 / 9001 / 2 is about 400. Either way only the input and
// the output remain.
TEST(EncoderJob, RatesFrom7000To9000AreCodedDirectly) {
    ScratchDir dir;
    for (const std::uint32_t rate : {7000u, 9000u, 6999u, 9001u}) {
        writeFile(dir.path("in.wav"), makeWav({.rate = rate}, testing::tone(200, 5000, 900, rate)));
        ScriptedProgress progress;
        ASSERT_EQ(encode(dir.path("in.wav"), dir.path("out.rec")), 1) << rate;
        const bool direct = rate == 7000 || rate == 9000;
        // 900 samples give 450 bytes as they are; converted to 8000 Hz, 900 x 8000 / rate.
        const auto expectedBytes = direct ? 450.0 : 900.0 * 8000 / rate / 2;
        EXPECT_NEAR(static_cast<double>(fs::file_size(dir.path("out.rec"))), expectedBytes, 1)
            << rate;
        ASSERT_EQ(progress.displays().size(), 1u) << rate;
        EXPECT_EQ(progress.displays()[0].title, "TOLV3200 Encoding ...");
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"in.wav", "out.rec"})) << rate;
    }
}

// The biased samples a WAV file's reader gives, converted to 8000 Hz by the resampler alone.
std::vector<std::int16_t> resampledBy8000HzResampler(const std::vector<std::uint16_t>& biased,
                                                     double rate) {
    // Push takes the whole signal and Finish flushes what the filter still holds; the biased
    // output is turned back into signed samples by subtracting 32768.
    Resampler resampler(rate, 8000, 4000);
    std::vector<std::uint16_t> out;
    resampler.Push(biased, out);
    resampler.Finish(out);
    std::vector<std::int16_t> samples;
    for (const std::uint16_t sample : out)
        samples.push_back(static_cast<std::int16_t>(sample - 32768));
    return samples;
}

// The stereo frames are mixed with the same BiasedMeanOfSigned16 the reader uses, so the job's
// output can be checked against the resampler run on its own over that mix.
TEST(EncoderJob, StereoCdQualityIsResampledWithoutAFileBesideTheInput) {
    ScratchDir dir;
    std::vector<std::int16_t> stereo;
    std::vector<std::uint16_t> mixed;
    for (const std::int16_t s : testing::tone(440, 8000, 44100, 44100)) {
        const auto half = static_cast<std::int16_t>(s / 2);
        stereo.push_back(s);
        stereo.push_back(half);
        mixed.push_back(BiasedMeanOfSigned16(s, half));
    }
    writeFile(dir.path("talk.wav"), makeWav({.channels = 2, .rate = 44100}, stereo));
    std::vector<std::string> filesWhileEncoding;
    // Called when a display opens; the folder listing taken then shows whether the job wrote any
    // file beside the input.
    ScriptedProgress progress(std::nullopt, [&](const std::string& title) {
        if (title == "TOLV3200 Encoding ...")
            filesWhileEncoding = dir.files();
    });
    platform::user::MessageBoxRecorder boxes;
    ASSERT_EQ(encode(dir.path("talk.wav"), dir.path("talk.rec")), 1);

    EXPECT_EQ(filesWhileEncoding, (std::vector<std::string>{"talk.rec", "talk.wav"}));
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"talk.rec", "talk.wav"}));
    const std::vector<std::int16_t> resampled = resampledBy8000HzResampler(mixed, 44100);
    // One second at 44100 Hz comes out as about 8000 samples; the bounds allow for the filter's
    // start and end.
    EXPECT_LE(resampled.size(), 8001u);
    EXPECT_GE(resampled.size(), 7990u);
    EXPECT_EQ(testing::readFile(dir.path("talk.rec")), referenceStream(resampled));
    // One display for the whole job: resampling and coding run together.
    ASSERT_EQ(progress.displays().size(), 1u);
    EXPECT_EQ(progress.displays()[0].closingText, "");
    ASSERT_FALSE(progress.displays()[0].positions.empty());
    EXPECT_GE(progress.displays()[0].positions.back(), 99);
    EXPECT_LE(progress.displays()[0].positions.size(), 101u);
    EXPECT_TRUE(boxes.texts().empty());
}

TEST(EncoderJob, AFileUnderTheOldTemporaryNameStaysUntouched) {
    ScratchDir dir;
    writeFile(dir.path("talk.wav"),
              makeWav({.rate = 22050}, testing::tone(300, 5000, 2205, 22050)));
    // The old temporary name is the input's stem followed by "tmp.tmp".
    const Bytes precious{'k', 'e', 'e', 'p'};
    writeFile(dir.path("talktmp.tmp"), precious);
    std::vector<std::string> filesWhileEncoding;
    ScriptedProgress progress(std::nullopt, [&](const std::string& title) {
        if (title == "TOLV3200 Encoding ...")
            filesWhileEncoding = dir.files();
    });
    ASSERT_EQ(encode(dir.path("talk.wav"), dir.path("talk.rec")), 1);
    EXPECT_EQ(filesWhileEncoding,
              (std::vector<std::string>{"talk.rec", "talk.wav", "talktmp.tmp"}));
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"talk.rec", "talk.wav", "talktmp.tmp"}));
    EXPECT_EQ(testing::readFile(dir.path("talktmp.tmp")), precious);
}

// The job runs in a child process that cannot write the input's folder (as root, it gives up
// root first); its exit status is the job's result, or 3 when the folder was writable after all.
int encodeWithoutWriteAccess(const std::string& inputFolder, const std::string& in,
                             const std::string& out) {
    // In the child, root is dropped to uid and gid 65534, with exit 4 if that fails. If a probe
    // file can still be created in the input folder, the child exits 3; otherwise it exits with
    // the encoder's result.
    const pid_t child = ::fork();
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(4);
        const std::string probe = inputFolder + "/probe";
        if (const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0)
            ::_exit(3);
        ::_exit(encode(in, out));
    }
    // Any status other than a normal exit gives -1.
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(EncoderJob, AnInputInAReadOnlyFolderIsResampledAndCoded) {
    ScratchDir inputs;
    ScratchDir outputs;
    const std::string in = inputs.path("talk.wav");
    const std::string out = outputs.path("talk.rec");
    writeFile(in, makeWav({.rate = 44100}, testing::tone(300, 5000, 4410, 44100)));
    // The input folder is readable and searchable but not writable by anyone. The output folder is
    // open to all, so the unprivileged child can write there.
    fs::permissions(inputs.root(), fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(outputs.root(), fs::perms::all);
    ScriptedProgress progress;
    platform::user::MessageBoxRecorder boxes;
    // A result of exactly 1 means the child could not write the input folder and the job still
    // succeeded.
    ASSERT_EQ(encodeWithoutWriteAccess(inputs.root().string(), in, out), 1);

    EXPECT_EQ(inputs.files(), std::vector<std::string>{"talk.wav"});
    // Write access is restored so the same job can run here and the folder can be removed
    // afterwards.
    fs::permissions(inputs.root(), fs::perms::owner_all);
    ASSERT_EQ(encode(in, inputs.path("writable.rec")), 1);
    EXPECT_EQ(testing::readFile(out), testing::readFile(inputs.path("writable.rec")));
    // 4410 samples at 44100 Hz become 800 at 8000 Hz, which is 400 bytes.
    EXPECT_EQ(testing::readFile(out).size(), 400u);
}

// Escape is pressed when a display with the given title reaches the given position; wholeBytes is
// the size a complete run would write.
struct EscapeCase {
    const char* name;
    std::uint32_t rate;
    EscapePress press;
    std::uintmax_t wholeBytes;  // of the complete output
};

class EscapeDuringEncoding : public ::testing::TestWithParam<EscapeCase> {};

// An escaped job returns 0 and closes its display with "Exit ..." and caption "Exit Succeed"
// before reaching 100. It keeps its partial output, shows no message and unloads every module.
TEST_P(EscapeDuringEncoding, EndsTheJobAndLeavesThePartialOutput) {
    ScratchDir dir;
    writeFile(dir.path("talk.wav"),
              makeWav({.rate = GetParam().rate}, testing::tone(300, 5000, 40000, GetParam().rate)));
    ScriptedProgress progress(GetParam().press);
    platform::user::MessageBoxRecorder boxes;
    EXPECT_EQ(encode(dir.path("talk.wav"), dir.path("talk.rec")), 0);

    const auto& displays = progress.displays();
    ASSERT_FALSE(displays.empty());
    const progress::DisplayRecord& cancelled = displays.back();
    EXPECT_EQ(cancelled.title, GetParam().press.title);
    EXPECT_EQ(cancelled.closingText, "Exit ...");
    EXPECT_EQ(cancelled.captionAtClose, "Exit Succeed");
    EXPECT_GE(cancelled.positions.back(), GetParam().press.position);
    EXPECT_LT(cancelled.positions.back(), 100);
    EXPECT_FALSE(progress.showing());
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"talk.rec", "talk.wav"}));
    // The partly written output stays.
    const auto written = fs::file_size(dir.path("talk.rec"));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, GetParam().wholeBytes);
    EXPECT_EQ(platform::user::loadedModuleCount(), 0);
}

// Complete sizes: 40000 samples at 8000 Hz give 20000 bytes; at 16000 Hz they become 20000
// samples, or 10000 bytes; at 44100 Hz, 40000 * 8000 / 44100 / 2 = 3628 bytes in integer division.
INSTANTIATE_TEST_SUITE_P(
    Jobs, EscapeDuringEncoding,
    ::testing::Values(
        EscapeCase{"WhileEncoding", 8000, {"TOLV3200 Encoding ...", 30}, 20000},
        EscapeCase{"HalfWayThroughAResampledInput", 16000, {"TOLV3200 Encoding ...", 50}, 10000},
        EscapeCase{"EarlyInAResampledInput",
                   44100,
                   {"TOLV3200 Encoding ...", 2},
                   40000 * 8000 / 44100 / 2}),
    testing::CaseName());

// 20000 input bytes would give 44 + 4 * 20000 output bytes. Escaping part way leaves fewer, and
// the 44 header bytes stay zero because the header is not written.
TEST(DecoderJob, EscapeLeavesTheOutputWithoutHeader) {
    ScratchDir dir;
    writeFile(dir.path("in.rec"), Bytes(20000, 0x37));
    ScriptedProgress progress(EscapePress{"TOLV3200 Decoding ...", 10});
    EXPECT_EQ(decode(dir.path("in.rec"), dir.path("out.wav")), 0);
    ASSERT_EQ(progress.displays().size(), 1u);
    EXPECT_EQ(progress.displays()[0].closingText, "Exit ...");
    EXPECT_EQ(progress.displays()[0].captionAtClose, "Exit Succeed");
    const Bytes out = testing::readFile(dir.path("out.wav"));
    ASSERT_GT(out.size(), 44u);
    EXPECT_LT(out.size(), 44u + 4 * 20000u);
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 44, [](std::uint8_t b) { return b == 0; }));
}

// Nine bytes give 18 samples, or 44 + 36 bytes. Sox must read them as 8000 Hz mono 16-bit, and the
// repeated byte 0x77 gives a rising ramp as the first eight samples.
TEST(DecoderJob, DecodesEveryByteIntoTwoSamplesReadBackBySox) {
    ScratchDir dir;
    Bytes stream(8, 0x77);
    stream.push_back(0xFE);
    writeFile(dir.path("in.rec"), stream);
    ScriptedProgress progress;
    platform::user::MessageBoxRecorder boxes;
    ASSERT_EQ(decode(dir.path("in.rec"), dir.path("out.wav")), 1);

    EXPECT_EQ(fs::file_size(dir.path("out.wav")), 44u + 4 * stream.size());
    const testing::SoxInfo info = testing::soxInfo(dir.path("out.wav"));
    EXPECT_EQ(info.rate, 8000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.bits, 16);
    const std::vector<std::int16_t> samples = testing::soxSamples(dir.path("out.wav"));
    ASSERT_EQ(samples.size(), 2 * stream.size());
    const std::vector<std::int16_t> ramp{44, 52, 64, 96, 130, 208, 320, 564};
    EXPECT_EQ(std::vector<std::int16_t>(samples.begin(), samples.begin() + 8), ramp);
    EXPECT_EQ(progress.displays()[0].title, "TOLV3200 Decoding ...");
    EXPECT_EQ(progress.displays()[0].closingText, "");
    EXPECT_TRUE(boxes.texts().empty());
}

// An empty stream still gets a complete 44-byte header that declares no samples.
TEST(DecoderJob, EmptyInputGivesAHeaderSayingNoData) {
    ScratchDir dir;
    writeFile(dir.path("in.rec"), {});
    ScriptedProgress progress;
    ASSERT_EQ(decode(dir.path("in.rec"), dir.path("out.wav")), 1);
    EXPECT_EQ(fs::file_size(dir.path("out.wav")), 44u);
    EXPECT_EQ(testing::soxInfo(dir.path("out.wav")).samples, 0);
}

// 16000 samples of a 500 Hz tone survive the round trip with a signal-to-noise ratio above 15 dB.
TEST(Jobs, RoundTripOfAToneStaysClose) {
    ScratchDir dir;
    const auto samples = testing::tone(500, 12000, 16000, 8000);
    writeFile(dir.path("in.wav"), makeWav({}, samples));
    ScriptedProgress progress;
    ASSERT_EQ(encode(dir.path("in.wav"), dir.path("in.rec")), 1);
    ASSERT_EQ(decode(dir.path("in.rec"), dir.path("out.wav")), 1);
    const auto decoded = testing::soxSamples(dir.path("out.wav"));
    ASSERT_EQ(decoded.size(), samples.size());
    double signal = 0;
    double error = 0;
    // The first sample's codeword is not stored (the decoder reads codeword 0 there), so the
    // decoder starts from a slightly different state: compare once it has settled.
    for (std::size_t i = 1000; i < samples.size(); ++i) {
        signal += double(samples[i]) * samples[i];
        error += double(decoded[i] - samples[i]) * (decoded[i] - samples[i]);
    }
    EXPECT_GT(10 * std::log10(signal / error), 15.0);
}

// One failing encoder input, with the single box it must show; an empty message means no box.
struct FailureCase {
    const char* name;
    Bytes input;  // empty with missingInput: no input file at all
    bool missingInput;
    const char* message;  // %s stands for the input path
};

class EncoderFailures : public ::testing::TestWithParam<FailureCase> {};

// A failed job returns 0 and leaves neither the output nor a temporary named after the input. Any
// display it opened must be closed, and no module may stay loaded.
TEST_P(EncoderFailures, EndWithTheirMessageAndNoOutput) {
    ScratchDir dir;
    const std::string in = dir.path("in.wav");
    if (!GetParam().missingInput)
        writeFile(in, GetParam().input);
    ScriptedProgress progress;
    platform::user::MessageBoxRecorder boxes;
    EXPECT_EQ(encode(in, dir.path("out.rec")), 0);
    std::string expected = GetParam().message;
    if (const auto at = expected.find("%s"); at != std::string::npos)
        expected.replace(at, 2, in);
    if (expected.empty()) {
        EXPECT_TRUE(boxes.texts().empty());
    } else {
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{expected});
        EXPECT_EQ(boxes.boxes()[0].type, MB_OK);
        EXPECT_EQ(boxes.boxes()[0].caption, "Transform");
    }
    EXPECT_FALSE(fs::exists(dir.path("out.rec")));
    EXPECT_FALSE(fs::exists(dir.path("intmp.tmp")));
    // A value in closingText shows the display was closed.
    EXPECT_TRUE(progress.displays().empty() || progress.displays().back().closingText.has_value());
    EXPECT_EQ(platform::user::loadedModuleCount(), 0);
}

Bytes cut(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// The job accepts 1000 to 768000 Hz, and the rate is printed as an unsigned 32-bit value, so
// 0x80000000 shows as 2147483648. A header cut at 30 bytes fails without a message.
INSTANTIATE_TEST_SUITE_P(
    Inputs, EncoderFailures,
    ::testing::Values(
        FailureCase{"Missing", {}, true, "File \"%s\" not found !\n"},
        FailureCase{"Garbage", Bytes(100, 0x5A), false,
                    "File \"%s\" is neither a Quendra nor RIFF file format !\n"},
        FailureCase{"TruncatedHeader", cut(makeWav({}, {1, 2}), 30), false, ""},
        FailureCase{"ZeroChannels", makeWav({.channels = 0}, {1, 2}), false,
                    "File \"%s\" declares 0 channels !\n"},
        FailureCase{"NotPcm", makeWav({.formatTag = 2}, {1, 2}), false,
                    "Error : This file WAVE file is not in a PCM format !"},
        FailureCase{"UnknownLegacyId",
                    testing::makeSpeechFile({.legacyId = {0x01, 0x02, 0x03, 0x04}}, {1, 2}), false,
                    "File \"%s\" has an unknown speech file identifier 01 02 03 04 !\n"},
        FailureCase{"RateIndexAbove40", testing::makeSpeechFile({.rateIndex = 41}, {1, 2}), false,
                    "File \"%s\" has the speech rate index 41, above 40 !\n"},
        FailureCase{"DividerZero",
                    testing::makeSpeechFile({.rateFromDividers = 1, .dividerB = 0}, {1, 2}), false,
                    "File \"%s\" has a speech rate divider of 0 !\n"},
        FailureCase{"RateZero", makeWav({.rate = 0}, {1, 2}), false,
                    "Sample frequency = 0 Hz\nA recording can be made from 1000 to 768000 Hz "
                    "only.\n"},
        FailureCase{"RateOne", makeWav({.rate = 1}, {1, 2}), false,
                    "Sample frequency = 1 Hz\nA recording can be made from 1000 to 768000 Hz "
                    "only.\n"},
        FailureCase{"RateAboveTheHighest", makeWav({.rate = 768001}, {1, 2}), false,
                    "Sample frequency = 768001 Hz\nA recording can be made from 1000 to 768000 "
                    "Hz only.\n"},
        FailureCase{"RateWithTheTopBitSet", makeWav({.rate = 0x80000000u}, {1, 2}), false,
                    "Sample frequency = 2147483648 Hz\nA recording can be made from 1000 to "
                    "768000 Hz only.\n"},
        FailureCase{"RateAllOnes", makeWav({.rate = 0xFFFFFFFFu}, {1, 2}), false,
                    "Sample frequency = 4294967295 Hz\nA recording can be made from 1000 to "
                    "768000 Hz only.\n"}),
    testing::CaseName());

// A non-PCM input that needs resampling shows two boxes, where the NotPcm case above shows one,
// and leaves nothing beside the input.
TEST(EncoderJob, NonPcmInputThatNeedsResamplingShowsTwoMessages) {
    ScratchDir dir;
    writeFile(dir.path("in.wav"), makeWav({.formatTag = 2, .rate = 22050}, {1, 2}));
    ScriptedProgress progress;
    platform::user::MessageBoxRecorder boxes;
    EXPECT_EQ(encode(dir.path("in.wav"), dir.path("out.rec")), 0);
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{"The wave file is not PCM format!", "File format error"}));
    EXPECT_EQ(dir.files(), std::vector<std::string>{"in.wav"});
}

// A 16000 Hz input whose output lies in a folder that does not exist gets a message naming the
// output, and no file is left behind.
TEST(EncoderJob, UncreatableOutputOfAResampledInputIsReported) {
    ScratchDir dir;
    writeFile(dir.path("in.wav"), makeWav({.rate = 16000}, testing::tone(300, 5000, 1600, 16000)));
    ScriptedProgress progress;
    platform::user::MessageBoxRecorder boxes;
    const std::string out = dir.path("no-such-folder/out.rec");
    EXPECT_EQ(encode(dir.path("in.wav"), out), 0);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Can't open file : " + out});
    EXPECT_EQ(dir.files(), std::vector<std::string>{"in.wav"});
}

// The decoder is given the same file under a "./" spelling. Both jobs refuse, the input keeps its
// bytes, and each job shows one message.
TEST(Jobs, OutputOverTheInputIsRefused) {
    ScratchDir dir;
    const Bytes original = makeWav({}, {1, 2, 3, 4});
    writeFile(dir.path("in.wav"), original);
    ScriptedProgress progress;
    platform::user::MessageBoxRecorder boxes;
    EXPECT_EQ(encode(dir.path("in.wav"), dir.path("in.wav")), 0);
    EXPECT_EQ(decode(dir.path("in.wav"), dir.path("./in.wav")), 0);
    EXPECT_EQ(testing::readFile(dir.path("in.wav")), original);
    EXPECT_EQ(boxes.texts().size(), 2u);
}

// The output is compared with the input the user named, also when the input is resampled through
// a temporary file first; links and other spellings of the name count.
TEST(Jobs, OutputNamingTheInputIsRefusedBeforeAnythingIsCreated) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::function<std::string(const ScratchDir&)> outputFor;
    };
    // Each case names the input another way: as given, through "./", through the parent folder at
    // a direct rate, through a hard link and through a symbolic link. The rates cover both
    // converted and direct inputs.
    const Case cases[] = {
        {"same name", 44100, [](const ScratchDir& d) { return d.path("talk.wav"); }},
        {"dot spelling", 44100, [](const ScratchDir& d) { return d.path("./talk.wav"); }},
        {"direct rate", 8000,
         [](const ScratchDir& d) {
             // Leaves the scratch folder and comes back in through its own name.
             return d.path("../" + d.root().filename().string() + "/talk.wav");
         }},
        {"hard link", 44100,
         [](const ScratchDir& d) {
             fs::create_hard_link(d.path("talk.wav"), d.path("link.wav"));
             return d.path("link.wav");
         }},
        {"symbolic link", 22050,
         [](const ScratchDir& d) {
             fs::create_symlink(d.path("talk.wav"), d.path("link.wav"));
             return d.path("link.wav");
         }},
    };
    // The refusal must come before any file is created or changed and before any progress display
    // opens.
    for (const Case& c : cases) {
        ScratchDir dir;
        const Bytes original =
            makeWav({.rate = c.rate}, testing::tone(300, 5000, c.rate / 10, c.rate));
        writeFile(dir.path("talk.wav"), original);
        const std::string out = c.outputFor(dir);
        const std::vector<std::string> before = dir.files();
        ScriptedProgress progress;
        platform::user::MessageBoxRecorder boxes;
        EXPECT_EQ(encode(dir.path("talk.wav"), out), 0) << c.name;
        EXPECT_EQ(testing::readFile(dir.path("talk.wav")), original) << c.name;
        EXPECT_EQ(boxes.texts(),
                  std::vector<std::string>{"Output file \"" + out + "\" is the input file !\n"})
            << c.name;
        EXPECT_EQ(dir.files(), before) << c.name;
        EXPECT_TRUE(progress.displays().empty()) << c.name;
    }
}

// Both jobs refuse a directory with the same message and create nothing.
TEST(Jobs, ADirectoryIsRefusedAsInput) {
    ScratchDir dir;
    fs::create_directory(dir.path("folder.wav"));
    ScriptedProgress progress;
    platform::user::MessageBoxRecorder boxes;
    EXPECT_EQ(encode(dir.path("folder.wav"), dir.path("out.rec")), 0);
    EXPECT_EQ(decode(dir.path("folder.wav"), dir.path("out.wav")), 0);
    const std::string message = "\"" + dir.path("folder.wav") + "\" is a directory, not a file !\n";
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{message, message}));
    EXPECT_EQ(dir.files(), std::vector<std::string>{"folder.wav"});
}

TEST(DecoderJob, MissingInputAndUncreatableOutputAreReported) {
    ScratchDir dir;
    ScriptedProgress progress;
    platform::user::MessageBoxRecorder boxes;
    // A missing input and an output under a folder that does not exist each give one "Can't open
    // file" message naming that path.
    EXPECT_EQ(decode(dir.path("absent.rec"), dir.path("out.wav")), 0);
    writeFile(dir.path("in.rec"), {0x12});
    EXPECT_EQ(decode(dir.path("in.rec"), dir.path("none/out.wav")), 0);
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{"Can't open file : " + dir.path("absent.rec"),
                                        "Can't open file : " + dir.path("none/out.wav")}));
    EXPECT_EQ(dir.files(), std::vector<std::string>{"in.rec"});
}

// No progress module is registered here, so both jobs fail with the load message.
TEST(Jobs, WithoutProgressComponentEveryJobFails) {
    ScratchDir dir;
    writeFile(dir.path("in.wav"), makeWav({}, {1, 2, 3, 4}));
    writeFile(dir.path("in.rec"), {0x12, 0x34});
    platform::user::MessageBoxRecorder boxes;
    EXPECT_EQ(encode(dir.path("in.wav"), dir.path("out.rec")), 0);
    EXPECT_EQ(decode(dir.path("in.rec"), dir.path("out.wav")), 0);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>(2, "Can not load DLL file progress.dll")));
    EXPECT_EQ(fs::file_size(dir.path("out.wav")), 0u);  // the decoder leaves an empty output
}

// Do-nothing exports for building incomplete progress modules.
void ignoreTitle(const char*) {}
void ignorePosition(std::int32_t) {}

TEST(Jobs, MissingProgressFunctionsAreNamedLastInOrder) {
    struct Case {
        std::vector<platform::user::ModuleExport> exports;
        const char* named;
    };
    const auto show =
        platform::user::ModuleExport{"ShowProgress", reinterpret_cast<FARPROC>(&ignoreTitle)};
    const auto setPos = platform::user::ModuleExport{"ShowProgressSetPos",
                                                     reinterpret_cast<FARPROC>(&ignorePosition)};
    const auto close =
        platform::user::ModuleExport{"CloseProgress", reinterpret_cast<FARPROC>(&ignoreTitle)};
    // Each case reports exactly one missing function; when ShowProgress is among several missing
    // ones, ShowProgress is the one named.
    const std::vector<Case> cases{
        {{setPos}, "ShowProgress"},
        {{show, setPos}, "CloseProgress"},
        {{show, close}, "ShowProgressSetPos"},
        {{close}, "ShowProgress"},
    };
    ScratchDir dir;
    writeFile(dir.path("in.rec"), {0x12, 0x34});
    for (const Case& c : cases) {
        platform::user::ScopedModule component("progress.dll", c.exports);
        platform::user::MessageBoxRecorder boxes;
        EXPECT_EQ(decode(dir.path("in.rec"), dir.path("out.wav")), 0);
        EXPECT_EQ(boxes.texts(),
                  std::vector<std::string>{"Can not find function " + std::string(c.named) +
                                           " in file progress.dll"});
        // The module must be unloaded after each failure.
        EXPECT_EQ(platform::user::loadedModuleCount(), 0);
    }
}

// Pumping drops the pending WM_USER message and posts the quit again with exit code -1 instead of
// 5, leaving it as the only message.
TEST(MessagePump, QuitIsPostedAgainWithMinusOne) {
    PostQuitMessage(5);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
    PumpPendingMessages();
    MSG msg{};
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(static_cast<int>(msg.wParam), -1);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

// An Escape character (27) posted before the job starts must not cancel it, so the decode still
// returns 1.
TEST(MessagePump, AStaleEscapeDoesNotCancelTheNextJob) {
    ScratchDir dir;
    writeFile(dir.path("in.rec"), Bytes(100, 0x11));
    PostThreadMessageA(GetCurrentThreadId(), WM_CHAR, 27, 0);
    ScriptedProgress progress;
    EXPECT_EQ(decode(dir.path("in.rec"), dir.path("out.wav")), 1);
}

}  // namespace
}  // namespace transform
