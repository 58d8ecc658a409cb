// The WAV files the library writes, read back by sox.
#include <gtest/gtest.h>

#include "codec/frame/file_handle.h"
#include "codec/frame/wav_writer.h"
#include "tests/codec/frame/test_files.h"

namespace transform {
namespace {

using testing::ScratchDir;

// Assembles a little-endian 32-bit word from four bytes. The top byte is cast to unsigned first,
// so shifting it up by 24 is done in unsigned arithmetic.
std::uint32_t word32At(const testing::Bytes& bytes, std::size_t offset) {
    return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

TEST(WavHeader, HasTheMonoSixteenBitLayout) {
    ScratchDir dir;
    const std::string path = dir.path("header.wav");
    {
        FileHandle file = OpenFile(path, "wb");
        // The data size 2 * 5 is ten bytes, which is five mono 16-bit samples. The file should
        // hold the 44-byte header and nothing else.
        WriteWavHeader(file.get(), 8000, 2 * 5);
    }
    const testing::Bytes bytes = testing::readFile(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size counts everything after its own first 8 bytes: 36 more header bytes plus the
    // 10 data bytes, 46 in all.
    EXPECT_EQ(word32At(bytes, 4), 10u + 36u);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(word32At(bytes, 16), 16u);
    EXPECT_EQ(word32At(bytes, 20), 1u | (1u << 16));  // PCM, mono
    EXPECT_EQ(word32At(bytes, 24), 8000u);
    // The byte rate is the sample rate times the bytes per frame: 8000 * 2 = 16000.
    EXPECT_EQ(word32At(bytes, 28), 16000u);
    EXPECT_EQ(word32At(bytes, 32), 2u | (16u << 16));  // frame bytes, bits
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(word32At(bytes, 40), 10u);
}

TEST(DecodedWav, ShortFileGetsAHeaderSayingNoData) {
    ScratchDir dir;
    const std::string path = dir.path("empty.wav");
    testing::writeFile(path, {});
    // A file with no samples at all is still given the full 44-byte header. Its data size is 0 and
    // its RIFF size is 36, so sox counts zero samples.
    ASSERT_TRUE(FinishDecodedWav(path));
    const testing::Bytes bytes = testing::readFile(path);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(word32At(bytes, 4), 36u);
    EXPECT_EQ(word32At(bytes, 40), 0u);
    EXPECT_EQ(testing::soxInfo(path).samples, 0);
}

}  // namespace
}  // namespace transform
