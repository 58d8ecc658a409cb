// The low-rate encoder as the codec library runs it: Transform.dll loaded by name, ENTOLV480 and
// ENTOLV720 looked up and called with paths, with the progress display and Esc.
#include "platform/user/modules.h"
#include "progress/scripted_progress.h"
#include "tests/codec/codec_library.h"
#include "tests/codec/frame/test_files.h"
#include "tests/codec/lowrate/speech_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace lowrate {
namespace {

using transform::testing::Bytes;
using transform::testing::ScratchDir;

using transform::testing::CodecLibrary;
using transform::testing::EntryPoint;

// Pairs the export name looked up in the library with the Mode used to compute the same stream in
// memory, and with the title the progress display must show for that export.
struct Format {
    const char* exportName;
    Mode mode;
    const char* title;
};
// Each test below runs once per entry, so both exports face the same checks.
constexpr Format kFormats[] = {{"ENTOLV480", Mode::tolv480, "TOLV480 Encoding ..."},
                               {"ENTOLV720", Mode::tolv720, "TOLV720 Encoding ..."}};

// Runs the export through file paths, as the library's caller does, and requires its output file
// to equal, byte for byte, what test::encodeSamples produces from the same samples in memory.
TEST(EncoderJob, WritesTheEncodersFramesWithProgress) {
    const auto speech = test::speechFixture();
    const CodecLibrary library;
    for (const auto& format : kFormats) {
        ScratchDir dir;
        const std::string in = dir.path("speech.wav");
        const std::string out = dir.path("speech.rec");
        transform::testing::writeFile(in, transform::testing::makeWav({}, speech));
        // Created before the call and read after it: it stands in for the progress display during
        // the job and keeps what was shown.
        progress::ScriptedProgress display;
        const EntryPoint encode = library.entry(format.exportName);
        // Checked first so that a missing export fails the test instead of being called through a
        // null pointer.
        ASSERT_NE(encode, nullptr) << format.exportName;
        // 1 means the job ran to its end; the Esc test below expects 0 when the job is cancelled.
        ASSERT_EQ(encode(in.c_str(), out.c_str()), 1) << format.exportName;

        EXPECT_EQ(transform::testing::readFile(out),
                  test::encodeSamples(speech, format.mode).stream)
            << format.exportName;
        ASSERT_EQ(display.displays().size(), 1u);
        const auto& shown = display.displays()[0];
        EXPECT_EQ(shown.title, format.title);
        EXPECT_EQ(shown.closingText, std::optional<std::string>(""));
        ASSERT_FALSE(shown.positions.empty());
        // The window 99..101 on the last position leaves room for rounding either way near the end
        // of the input.
        EXPECT_GE(shown.positions.back(), 99) << "the frames count up to the whole input";
        EXPECT_LE(shown.positions.back(), 101);
        // Nothing else is left in the directory: exactly the input and the output.
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"speech.rec", "speech.wav"}));
    }
}

// A 44100 Hz input must reach the encoder at 8000 Hz without any extra file in the directory,
// checked both while encoding and afterwards.
TEST(EncoderJob, ResamplesWithoutAFileBesideTheInput) {
    const auto input = transform::testing::tone(300.0, 8000.0, 44100, 44100.0);
    const CodecLibrary library;
    for (const auto& format : kFormats) {
        ScratchDir dir;
        const std::string in = dir.path("talk.wav");
        const std::string out = dir.path("talk.rec");
        transform::testing::writeFile(in, transform::testing::makeWav({.rate = 44100}, input));
        std::vector<std::string> filesWhileEncoding;
        // The callback runs as a display opens; when the encoding title appears, the listing taken
        // then must already hold the output and nothing besides the input.
        progress::ScriptedProgress display(std::nullopt, [&](const std::string& title) {
            if (title == format.title)
                filesWhileEncoding = dir.files();
        });
        ASSERT_EQ(library.entry(format.exportName)(in.c_str(), out.c_str()), 1);
        EXPECT_EQ(filesWhileEncoding, (std::vector<std::string>{"talk.rec", "talk.wav"}));
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"talk.rec", "talk.wav"}));
        ASSERT_EQ(display.displays().size(), 1u);
        // The frames count up to the whole input, less the part of a frame left at its end.
        EXPECT_GE(display.displays()[0].positions.back(), 98);
        // One second at 8000 Hz.
        const std::size_t frameSamples = format.mode == Mode::tolv480 ? 240 : 160;
        // Integer division drops the part of a frame left at the end: 8000 / 240 = 33 frames, or
        // 594 bytes, for TOLV480, and 8000 / 160 = 50 frames, or 900 bytes, for TOLV720.
        EXPECT_EQ(transform::testing::readFile(out).size(), 18 * (8000 / frameSamples));
    }
}

// Esc during the encoding display must return 0, close with "Exit ...", and leave an output of
// whole 18-byte frames that begins exactly like the uncancelled stream.
TEST(EncoderJob, EscapeLeavesThePartialOutput) {
    const auto speech = test::speechFixture();
    const CodecLibrary library;
    for (const auto& format : kFormats) {
        ScratchDir dir;
        const std::string in = dir.path("speech.wav");
        const std::string out = dir.path("speech.rec");
        transform::testing::writeFile(in, transform::testing::makeWav({}, speech));
        progress::ScriptedProgress display(progress::EscapePress{format.title, 20});
        EXPECT_EQ(library.entry(format.exportName)(in.c_str(), out.c_str()), 0);
        ASSERT_EQ(display.displays().size(), 1u);
        EXPECT_EQ(display.displays()[0].closingText, std::optional<std::string>("Exit ..."));
        const Bytes partial = transform::testing::readFile(out);
        const Bytes whole = test::encodeSamples(speech, format.mode).stream;
        ASSERT_GT(partial.size(), 0u);
        EXPECT_LT(partial.size(), whole.size());
        EXPECT_EQ(partial.size() % 18, 0u);
        // Compares the partial output with the start of the whole stream, which the check above
        // requires to be longer.
        EXPECT_TRUE(std::equal(partial.begin(), partial.end(), whole.begin()))
            << "the frames written are those of the whole job";
    }
}

// An input shorter than the first block of four sub-frames is encoded as one frame whose
// missing samples are silence: the decoded frame falls quiet where the input ends.
TEST(EncoderJob, AnInputShorterThanAFrameEndsInSilence) {
    const CodecLibrary library;
    for (const auto& format : kFormats) {
        const std::size_t length =
            format.mode == Mode::tolv480 ? kTolv480SubframeLength : kTolv720SubframeLength;
        ScratchDir dir;
        const std::string in = dir.path("short.wav");
        const std::string encoded = dir.path("short.rec");
        const std::string decoded = dir.path("short-back.wav");
        // One sub-frame of a quiet tone, then nothing.
        transform::testing::writeFile(
            in, transform::testing::makeWav(
                    {}, transform::testing::tone(500.0, 2000.0, length, 8000.0)));
        const progress::ScriptedProgress display;
        ASSERT_EQ(library.entry(format.exportName)(in.c_str(), encoded.c_str()), 1);
        // A single frame, however little of it the input filled.
        ASSERT_EQ(transform::testing::readFile(encoded).size(), kFrameBytes);
        // The same decoder export serves both formats, yet the sample count checked next follows
        // the format, so the decoder takes the sub-frame length from the frame itself.
        ASSERT_EQ(library.entry("DETOLV480")(encoded.c_str(), decoded.c_str()), 1);

        const std::vector<std::int16_t> samples = transform::testing::soxSamples(decoded);
        // One frame decodes to four sub-frames: 240 samples for TOLV480 and 160 for TOLV720.
        ASSERT_EQ(samples.size(), 4 * length) << format.exportName;
        // The decoder lags the input by one sub-frame; the last sub-frame decoded stands for
        // input samples two sub-frames after the tone's end.
        const auto tail = std::span(samples).subspan(3 * length);
        const auto loudest = std::ranges::max(tail, {}, [](std::int16_t s) { return std::abs(s); });
        EXPECT_LT(std::abs(loudest), 500) << format.exportName;
    }
}

}  // namespace
}  // namespace lowrate
