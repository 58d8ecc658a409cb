// The low-rate decoder as the codec library runs it: Transform.dll loaded by name, DETOLV480 and
// DETOLV720 looked up, the WAV output read back by sox.
#include "platform/user/modules.h"
#include "progress/scripted_progress.h"
#include "tests/codec/codec_library.h"
#include "tests/codec/frame/test_files.h"
#include "tests/codec/lowrate/frame_builder.h"
#include "tests/codec/lowrate/stream_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace lowrate {
namespace {

using transform::testing::Bytes;
using transform::testing::ScratchDir;

using transform::testing::CodecLibrary;
using transform::testing::EntryPoint;

// Little-endian 32-bit read. The top byte is widened to unsigned before its 24-bit shift.
std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

TEST(DecoderJob, BothNamesAreOneEntryPoint) {
    const CodecLibrary library;
    ASSERT_NE(library.entry("DETOLV480"), nullptr);
    // Both export names resolve to the same function address.
    EXPECT_EQ(library.entry("DETOLV480"), library.entry("DETOLV720"));
}

TEST(DecoderJob, WavReadBackBySox) {
    const auto f480 = test::packFrame(test::typicalFrame(1));
    const auto f720 = test::packFrame(test::typicalFrame(2));
    struct Case {
        const char* exportName;
        std::vector<std::uint8_t> stream;
        const char* title;
        long samples;
    };
    auto cut = test::concat({f480, f720});
    // Two frames are 36 bytes; cutting 5 leaves 31, one whole TOLV480 frame plus 13 bytes of the
    // TOLV720 frame. The expected 400 = 240 + 160 samples shows the short frame still decodes
    // whole.
    cut.resize(cut.size() - 5);  // the last frame is cut short
    // The sample totals follow from the frame modes: 240 + 240 + 160 = 640, and 160 + 240 = 400.
    // The title depends only on the export name called, not on the frames inside.
    const Case cases[] = {
        {"DETOLV480", test::concat({f480, f480, f720}), "TOLV480 Decoding ...", 640},
        {"DETOLV720", test::concat({f720, f480}), "TOLV720 Decoding ...", 400},
        {"DETOLV480", cut, "TOLV480 Decoding ...", 400},
        {"DETOLV720", {}, "TOLV720 Decoding ...", 0},
        {"DETOLV480", {0x40}, "TOLV480 Decoding ...", 0},
    };
    const CodecLibrary library;
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string in = dir.path("voice.rec");
        const std::string out = dir.path("voice.wav");
        transform::testing::writeFile(in, c.stream);
        progress::ScriptedProgress display;
        // A job that runs to the end returns 1.
        ASSERT_EQ(library.entry(c.exportName)(in.c_str(), out.c_str()), 1) << c.exportName;

        // Each job opens exactly one progress display and closes it with empty text.
        ASSERT_EQ(display.displays().size(), 1u);
        EXPECT_EQ(display.displays()[0].title, c.title);
        EXPECT_EQ(display.displays()[0].closingText, std::optional<std::string>(""));

        const Bytes wav = transform::testing::readFile(out);
        // The output is the 44-byte header plus 2 bytes per sample, with both size fields
        // matching.
        ASSERT_EQ(wav.size(), 44u + 2u * static_cast<std::size_t>(c.samples));
        EXPECT_EQ(le32(wav, 40), 2u * static_cast<std::uint32_t>(c.samples)) << "data size";
        EXPECT_EQ(le32(wav, 4), 36u + 2u * static_cast<std::uint32_t>(c.samples)) << "RIFF size";

        const auto info = transform::testing::soxInfo(out);
        EXPECT_EQ(info.rate, 8000);
        EXPECT_EQ(info.channels, 1);
        EXPECT_EQ(info.bits, 16);
        EXPECT_EQ(info.samples, c.samples);
        // Decoding the same bytes directly with 1 must reproduce what sox reads from the job's
        // file sample for sample.
        const auto direct = test::decodeBytes(c.stream, 1);
        EXPECT_EQ(transform::testing::soxSamples(out), direct.samples) << c.exportName;
    }
}

TEST(DecoderJob, EscapeEndsTheJobWithoutHeader) {
    const auto frame = test::packFrame(test::typicalFrame(2));
    std::vector<std::uint8_t> stream;
    // 300 TOLV720 frames, which would be 300 * 320 bytes of WAV data if decoding finished.
    for (int i = 0; i < 300; ++i) {
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    ScratchDir dir;
    const std::string in = dir.path("long.rec");
    const std::string out = dir.path("long.wav");
    transform::testing::writeFile(in, stream);
    const CodecLibrary library;
    // An Escape press is scripted on the display with this title, so the job stops early and
    // returns 0.
    progress::ScriptedProgress display(progress::EscapePress{"TOLV720 Decoding ...", 10});
    EXPECT_EQ(library.entry("DETOLV720")(in.c_str(), out.c_str()), 0);
    ASSERT_EQ(display.displays().size(), 1u);
    EXPECT_EQ(display.displays()[0].closingText, std::optional<std::string>("Exit ..."));
    EXPECT_EQ(display.displays()[0].captionAtClose, "Exit Succeed");
    // Whole frames were written after the 44 bytes kept for the header, which is never written.
    const Bytes partial = transform::testing::readFile(out);
    ASSERT_GT(partial.size(), 44u);
    // The output is more than the header yet less than a full decode, and it grows by whole
    // 320-byte frames. The first 44 bytes are left all zero.
    EXPECT_LT(partial.size(), 44u + 300u * 320u);
    EXPECT_EQ((partial.size() - 44) % 320, 0u);
    EXPECT_TRUE(std::all_of(partial.begin(), partial.begin() + 44, [](auto b) { return b == 0; }));
}

// The share of a signal's energy at one frequency (Goertzel), 0 to 1 for a pure tone.
double toneShare(const std::vector<std::int16_t>& samples, double frequency, double rate) {
    // The angle of the probed frequency per sample: for 440 Hz at 8000 Hz, 2π * 440 / 8000 ≈
    // 0.3456 radians.
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    double s1 = 0.0;
    double s2 = 0.0;
    double energy = 0.0;
    for (const std::int16_t x : samples) {
        // The Goertzel recurrence keeps the two previous states. Signal energy is summed alongside
        // it.
        const double s0 = x + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += static_cast<double>(x) * x;
    }
    // The squared magnitude of the DFT bin at w, computed from the final two states.
    const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
    // For a pure tone of amplitude A over N samples, power ≈ (AN/2)^2 and energy ≈ NA^2/2, so 2 *
    // power / (energy * N) ≈ 1. A silent signal returns 0 rather than dividing by zero.
    return energy == 0.0 ? 0.0 : 2.0 * power / (energy * static_cast<double>(samples.size()));
}

TEST(DecoderJob, DecodesWhatTheEncoderWrote) {
    const CodecLibrary library;
    struct Case {
        const char* encoder;
        std::size_t frameSamples;
    };
    for (const Case c : {Case{"ENTOLV480", 240}, Case{"ENTOLV720", 160}}) {
        ScratchDir dir;
        const std::string wav = dir.path("tone.wav");
        const std::string rec = dir.path("tone.rec");
        const std::string decoded = dir.path("decoded.wav");
        const auto input = transform::testing::tone(440.0, 8000.0, 8000, 8000.0);
        transform::testing::writeFile(wav, transform::testing::makeWav({}, input));
        progress::ScriptedProgress display;
        ASSERT_EQ(library.entry(c.encoder)(wav.c_str(), rec.c_str()), 1);
        // Both encoders' outputs go through DETOLV480, the same entry point as DETOLV720. The
        // sample count is then set by the modes of the frames.
        ASSERT_EQ(library.entry("DETOLV480")(rec.c_str(), decoded.c_str()), 1);

        // The frame count is the encoded file's size divided by the fixed frame size.
        const auto frames = transform::testing::readFile(rec).size() / kFrameBytes;
        const auto output = transform::testing::soxSamples(decoded);
        // Each frame must decode to its mode's sample count: 240 for ENTOLV480 and 160 for
        // ENTOLV720.
        ASSERT_EQ(output.size(), frames * c.frameSamples);
        // After the first frames the decoded signal is the tone again.
        const std::vector<std::int16_t> settled(output.begin() + 2000, output.end());
        // At least 80% of the energy must sit at 440 Hz and under 5% at 1000 Hz.
        EXPECT_GT(toneShare(settled, 440.0, 8000.0), 0.8) << c.encoder;
        EXPECT_LT(toneShare(settled, 1000.0, 8000.0), 0.05) << c.encoder;
    }
}

}  // namespace
}  // namespace lowrate
