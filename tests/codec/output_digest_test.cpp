// Whole-stream regression check of every codec path: the bytes that the exported entry points
// write for one fixed input are pinned by their digest, so that any change of a bit stream, of the
// resampled input or of a decoded WAV fails here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/user/message_box.h"
#include "progress/scripted_progress.h"
#include "tests/codec/codec_library.h"
#include "tests/codec/frame/test_files.h"
#include "tests/codec/lowrate/speech_fixture.h"

namespace transform {
namespace {

using testing::CodecLibrary;
using testing::ScratchDir;

// The spoken fixture raised to 44100 Hz stereo by integer linear interpolation; the right channel
// is the left one delayed and attenuated, so the two differ and the mix matters.
std::vector<std::int16_t> stereoAt44100(const std::vector<std::int16_t>& speech) {
    constexpr std::int64_t kFrom = 8000;
    constexpr std::int64_t kTo = 44100;
    const auto frames = static_cast<std::int64_t>(speech.size()) * kTo / kFrom;
    std::vector<std::int16_t> interleaved;
    interleaved.reserve(2 * static_cast<std::size_t>(frames));
    const auto at = [&](std::int64_t i) {
        return speech[static_cast<std::size_t>(
            std::min<std::int64_t>(i, static_cast<std::int64_t>(speech.size()) - 1))];
    };
    for (std::int64_t n = 0; n < frames; ++n) {
        const std::int64_t position = n * kFrom;
        const std::int64_t i = position / kTo;
        const std::int64_t fraction = position % kTo;
        const auto left =
            static_cast<std::int16_t>((at(i) * (kTo - fraction) + at(i + 1) * fraction) / kTo);
        const std::int16_t right = n >= 37 ? interleaved[2 * static_cast<std::size_t>(n - 37)] : 0;
        interleaved.push_back(left);
        interleaved.push_back(static_cast<std::int16_t>(right * 3 / 4));
    }
    return interleaved;
}

struct PinnedPath {
    std::string name;
    const char* encoder;
    const char* decoder;
    bool resampled;  // the 44100 Hz stereo input instead of the 8000 Hz mono one
    const char* encodedDigest;
    const char* decodedDigest;
};

class OutputDigest : public ::testing::TestWithParam<PinnedPath> {};

TEST_P(OutputDigest, EncodedAndDecodedBytesAreUnchanged) {
    const PinnedPath& path = GetParam();
    const auto speech = lowrate::test::speechFixture();
    ScratchDir dir;
    const std::string input = dir.path("input.wav");
    const std::string encoded = dir.path("input.rec");
    const std::string decoded = dir.path("decoded.wav");
    testing::writeFile(input, path.resampled ? testing::makeWav({.channels = 2, .rate = 44100},
                                                                stereoAt44100(speech))
                                             : testing::makeWav({}, speech));

    const progress::ScriptedProgress display;
    const platform::user::MessageBoxRecorder boxes;
    const CodecLibrary library;
    ASSERT_EQ(library.entry(path.encoder)(input.c_str(), encoded.c_str()), 1);
    ASSERT_EQ(library.entry(path.decoder)(encoded.c_str(), decoded.c_str()), 1);
    EXPECT_TRUE(boxes.texts().empty());

    EXPECT_EQ(testing::digestOf(testing::readFile(encoded)), path.encodedDigest);
    EXPECT_EQ(testing::digestOf(testing::readFile(decoded)), path.decodedDigest);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCodec, OutputDigest,
    ::testing::Values(PinnedPath{"Tolv3200", "ENTOLV3200", "DETOLV3200", false, "f22542e3cda2f352",
                                 "2d3e26963d63cf93"},
                      PinnedPath{"Tolv3200Resampled", "ENTOLV3200", "DETOLV3200", true,
                                 "2059dfdd1c6aa9dd", "9d5e73762edf5d8e"},
                      PinnedPath{"Tolv480", "ENTOLV480", "DETOLV480", false, "3d8f6806a96de8c9",
                                 "7d407fa1815beab6"},
                      PinnedPath{"Tolv720", "ENTOLV720", "DETOLV720", false, "7bb38e6f73dee979",
                                 "1119d30d9b3adb53"},
                      PinnedPath{"Tolv720Resampled", "ENTOLV720", "DETOLV720", true,
                                 "44cb7ea765f799d8", "f766e2afcfd08023"}),
    testing::CaseName{});

}  // namespace
}  // namespace transform
