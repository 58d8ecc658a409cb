// Uploads and downloads through the real driver to the emulated player: sizes, names, round
// trips, conversion both ways, and what a failure leaves behind.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/device/jobs.h"
#include "app/device/message_texts.h"
#include "progress/scripted_progress.h"
#include "tests/app/device/device_fixture.h"
#include "tests/support/case_names.h"
#include "tests/support/source_tree.h"

namespace device::test {
namespace {

namespace fs = std::filesystem;
using player::test::quoted;
using player::test::runTool;

// The parameter is the file size in bytes.
class UploadSizes : public DeviceTest, public ::testing::WithParamInterface<std::uint32_t> {};

// The seed depends on the size, so each case has its own bytes. The upload is stored under the
// lower-case name passed to upload.
TEST_P(UploadSizes, ArriveWholeWithTheProgressAtTheEnd) {
    const std::uint32_t size = GetParam();
    const auto bytes = patternBytes(size, size + 1);
    putOnPlayer("SONG.MP3", bytes);
    boot();
    list();
    ASSERT_EQ(view_.rows.size(), 1u);
    upload(1, pcPath("song.mp3"));
    EXPECT_EQ(readFileBytes(pcPath("song.mp3")), bytes);
    // pcFileSize and bytesDone both equal the size when the upload has ended.
    EXPECT_EQ(context_.pcFileSize, size);
    EXPECT_EQ(context_.bytesDone, size);
    EXPECT_EQ(pcNames(), std::vector<std::string>{"song.mp3"});
    EXPECT_TRUE(boxTexts().empty());
}

// Sizes of nothing, one not a multiple of 65536, and exactly 2 × 65536.
INSTANTIATE_TEST_SUITE_P(Bytes, UploadSizes, ::testing::Values(0u, 100000u, 131072u),
                         ::tests::namedBy([](std::uint32_t bytes) {
                             return std::to_string(bytes) + " bytes";
                         }));

struct DownloadCase {
    const char* name;
    std::uint32_t size;
};

class DownloadSizes : public DeviceTest, public ::testing::WithParamInterface<DownloadCase> {};

// After the download the medium is listed again. transferLength is back at 0, while pcFileSize
// keeps the size that was sent.
TEST_P(DownloadSizes, StoreTheFileUnderItsNameOnACleanMedium) {
    const auto bytes = patternBytes(GetParam().size, GetParam().size + 7);
    boot();
    list();
    ASSERT_TRUE(download(writePcFile(GetParam().name, bytes)));
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(playerNames(), std::vector<std::string>{GetParam().name});
    EXPECT_EQ(playerFile(GetParam().name), bytes);
    expectCleanImage();
    // finishJob listed the medium again: the new row is there.
    ASSERT_EQ(view_.rows.size(), 1u);
    EXPECT_EQ(view_.rows[0].name, GetParam().name);
    EXPECT_EQ(context_.transferLength, 0u);
    EXPECT_EQ(context_.pcFileSize, GetParam().size);
}

// An empty file, a short one, exactly 65536 bytes, and a base name longer than 8 characters. The
// test names come from the sizes, which all differ.
INSTANTIATE_TEST_SUITE_P(
    Files, DownloadSizes,
    ::testing::Values(DownloadCase{"empty.mp3", 0}, DownloadCase{"a.mp3", 1000},
                      DownloadCase{"full.mp3", 65536}, DownloadCase{"LongRecordingName.wav", 4000}),
    [](const auto& testCase) { return "Size" + std::to_string(testCase.param.size); });

// The parameter is the file size; the seed is three times it plus one.
class RoundTrip : public DeviceTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(RoundTrip, DownloadedAndUploadedAgainComesBackByteIdentical) {
    const auto bytes = patternBytes(GetParam(), GetParam() * 3 + 1);
    boot();
    list();
    ASSERT_TRUE(download(writePcFile("data.bin", bytes)));
    ASSERT_EQ(view_.rows.size(), 1u);
    upload(1, pcPath("back.bin"));
    EXPECT_EQ(readFileBytes(pcPath("back.bin")), bytes);
    EXPECT_TRUE(boxTexts().empty());
}

// Sizes on each side of 512 and 65536, plus a file of several MiB.
INSTANTIATE_TEST_SUITE_P(
    Bytes, RoundTrip,
    ::testing::Values(0u, 1u, 511u, 512u, 513u, 65535u, 65536u, 65537u, 3u * 1024 * 1024 + 77),
    ::tests::namedBy([](std::uint32_t bytes) { return std::to_string(bytes) + " bytes"; }));

struct EntryCase {
    const char* fileName;
    std::uint32_t size;
    // Listed as 26 characters, so each NUL shows as a tilde.
    const char* expectedFirst26;  // bytes 0 to 25, NUL written as '~'
};

class DirectorySector : public ::testing::TestWithParam<EntryCase> {};

// The cases show the layout. The first 8 name bytes sit in 0 to 7, with a NUL and spaces after a
// shorter name. The extension sits in 8 to 10. Any name beyond 8 characters continues from 11 with
// a NUL after it, and byte 25 is 0.
TEST_P(DirectorySector, CarriesNameExtensionAndSize) {
    const auto sector = directorySectorFor(GetParam().fileName, GetParam().size);
    std::string first(26, ' ');
    for (std::size_t i = 0; i < 26; ++i)
        first[i] = sector[i] == 0 ? '~' : static_cast<char>(sector[i]);
    EXPECT_EQ(first, GetParam().expectedFirst26);
    EXPECT_EQ(sector[26], ' ');
    EXPECT_EQ(sector[27], ' ');
    // Little-endian size: 70000 is 0x00011170, stored as 0x70, 0x11, 0x01, 0x00.
    EXPECT_EQ(sector[28] | sector[29] << 8 | sector[30] << 16 | sector[31] << 24,
              static_cast<int>(GetParam().size));
    // Everything from byte 32 to the end of the sector is zero.
    EXPECT_TRUE(std::all_of(sector.begin() + 32, sector.end(), [](auto b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Names, DirectorySector,
    ::testing::Values(EntryCase{"a.mp3", 1000, "a~      mp3              ~"},
                      EntryCase{"LongRecordingName.wav", 70000, "LongRecowavrdingName~    ~"},
                      EntryCase{"song.mp3", 5, "song~   mp3              ~"},
                      EntryCase{"exactly8.rec", 1, "exactly8rec              ~"},
                      EntryCase{"noext", 2, "noext~                   ~"}),
    ::tests::namedBy([](const EntryCase& c) { return c.fileName; }));

struct SelectorCase {
    std::uint8_t selector;
    // nullptr means the byte selects no decoder.
    const char* decoder;  // nullptr: no decoder reads it
};

class DecoderChoice : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(DecoderChoice, TheFirstByteTellsTheStream) {
    const char* chosen = decoderFor(GetParam().selector);
    if (GetParam().decoder == nullptr)
        EXPECT_EQ(chosen, nullptr);
    else
        EXPECT_STREQ(chosen, GetParam().decoder);
}

// The bytes sit on each side of the borders: 0x0F and 0x12, 0x3F and 0x40, and 0xBF and 0xC0 each
// fall on different sides.
INSTANTIATE_TEST_SUITE_P(
    Selectors, DecoderChoice,
    ::testing::Values(SelectorCase{0x00, "DETOLV3200"}, SelectorCase{0x0F, "DETOLV3200"},
                      SelectorCase{0x40, "DETOLV480"}, SelectorCase{0x7F, "DETOLV480"},
                      SelectorCase{0x80, "DETOLV480"}, SelectorCase{0xBF, "DETOLV480"},
                      SelectorCase{0x12, nullptr}, SelectorCase{0x3F, nullptr},
                      SelectorCase{0xC0, nullptr}, SelectorCase{0xFF, nullptr}),
    [](const auto& testCase) {
        // The name uses the selector in decimal, so 0xFF becomes Byte255.
        return "Byte" + std::to_string(static_cast<int>(testCase.param.selector));
    });

// The header block is one byte repeated, and that byte selects the TOLV3200 decoder.
TEST(RecordingHeader, SelectsTolv3200) {
    EXPECT_STREQ(decoderFor(kRecordingHeaderBlock[0]), "DETOLV3200");
    EXPECT_TRUE(std::all_of(kRecordingHeaderBlock.begin(), kRecordingHeaderBlock.end(),
                            [](auto b) { return b == kRecordingHeaderBlock[0]; }));
}

// Conversion runs the codec library with the scripted progress component.
class Conversion : public DeviceTest {
protected:
    // sox makes an 8000 Hz, mono, 16-bit, 440 Hz sine of the given length. A failure is reported,
    // but the path is still returned.
    fs::path makeWav(const std::string& name, double seconds) {
        const fs::path path = pcPath(name);
        const auto made = runTool("sox -n -r 8000 -c 1 -b 16 " + quoted(path) + " synth " +
                                  std::to_string(seconds) + " sine 440");
        EXPECT_EQ(made.status, 0) << made.output;
        return path;
    }
    // Replaces the progress component with one scripted to press Escape in the display with this
    // title. The old component is released first.
    void cancelAt(const char* title) {
        codecProgress_.reset();
        codecProgress_ =
            std::make_unique<progress::ScriptedProgress>(progress::EscapePress{title, 0});
    }
    // Records every display the codec shows, so tests can check the titles and whether Escape was
    // pressed.
    std::unique_ptr<progress::ScriptedProgress> codecProgress_ =
        std::make_unique<progress::ScriptedProgress>();
};

TEST_F(Conversion, AWavDownloadedWithConversionArrivesAsARecordingThatDecodesToAudio) {
    const fs::path wav = makeWav("talk.wav", 1.0);
    const auto wavBytes = readFileBytes(wav);
    boot();
    list();
    // The second argument asks for conversion, so the WAV file is encoded and arrives on the
    // player as talk.rec.
    ASSERT_TRUE(download(wav, true));
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(playerNames(), std::vector<std::string>{"talk.rec"});
    // The PC keeps its WAV file untouched and no recording beside it.
    EXPECT_EQ(pcNames(), std::vector<std::string>{"talk.wav"});
    EXPECT_EQ(readFileBytes(wav), wavBytes);
    EXPECT_EQ(context_.convertOnTransfer, 0);
    const auto recording = playerFile("talk.rec");
    // More than one 512-byte block, and it starts with the recording header block.
    ASSERT_GT(recording.size(), 512u);
    EXPECT_TRUE(
        std::equal(kRecordingHeaderBlock.begin(), kRecordingHeaderBlock.end(), recording.begin()));
    const fs::path received = machine_.root() / "talk.rec";
    const fs::path decoded = machine_.root() / "decoded.wav";
    writeFileBytes(received, recording);
    const auto result = runTool(quoted(tests::binaryDir() / "bin" / "tolv") + " decode " +
                                quoted(received) + " " + quoted(decoded));
    ASSERT_EQ(result.status, 0) << result.output;
    const auto samples = runTool("soxi -s " + quoted(decoded));
    ASSERT_EQ(samples.status, 0) << samples.output;
    // The check expects two samples for each byte of the recording, header block included.
    EXPECT_EQ(std::stoul(samples.output), recording.size() * 2);
}

TEST_F(Conversion, ARecordingUploadedWithConversionArrivesAsAWavThatSoxReads) {
    auto recording = patternBytes(4000, 3);
    // The first byte 0x05 selects the TOLV3200 decoder, as the display title checked below shows.
    recording[0] = 0x05;
    putOnPlayer("VOICE.REC", recording);
    // A WAV file of that name already exists: it stays, the new one takes a free name.
    const auto earlier = patternBytes(100, 9);
    writePcFile("VOICE.wav", earlier);
    boot();
    list();
    upload(1, pcPath("VOICE.REC"), true);
    EXPECT_TRUE(boxTexts().empty());
    // The decoded file takes the name "VOICE (2).wav", and the earlier VOICE.wav keeps its bytes.
    EXPECT_EQ(pcNames(), (std::vector<std::string>{"VOICE (2).wav", "VOICE.wav"}));
    EXPECT_EQ(readFileBytes(pcPath("VOICE.wav")), earlier);
    EXPECT_EQ(context_.pcFilePath, pcPath("VOICE (2).wav").string());
    EXPECT_EQ(context_.convertOnTransfer, 0);
    const auto samples = runTool("soxi -s " + quoted(pcPath("VOICE (2).wav")));
    ASSERT_EQ(samples.status, 0) << samples.output;
    EXPECT_EQ(std::stoul(samples.output), recording.size() * 2);
    ASSERT_FALSE(codecProgress_->displays().empty());
    EXPECT_EQ(codecProgress_->displays().front().title, "TOLV3200 Decoding ...");
}

TEST_F(Conversion, ALowRateRecordingUploadedWithConversionIsDecodedAsLowRate) {
    const fs::path wav = makeWav("speech.wav", 0.5);
    const fs::path encoded = machine_.root() / "speech.rec";
    const auto made = runTool(quoted(tests::binaryDir() / "bin" / "tolv") +
                              " encode --format 480 " + quoted(wav) + " " + quoted(encoded));
    ASSERT_EQ(made.status, 0) << made.output;
    const auto recording = readFileBytes(encoded);
    // A first byte of 0x40 or more selects the TOLV480 decoder.
    ASSERT_GE(recording.front(), 0x40);
    // The source WAV is removed, so SPEECH.wav is free and the PC ends with that file alone.
    fs::remove(wav);
    putOnPlayer("SPEECH.REC", recording);
    boot();
    list();
    upload(1, pcPath("SPEECH.REC"), true);
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(pcNames(), std::vector<std::string>{"SPEECH.wav"});
    ASSERT_FALSE(codecProgress_->displays().empty());
    EXPECT_EQ(codecProgress_->displays().front().title, "TOLV480 Decoding ...");
    const auto samples = runTool("soxi -s " + quoted(pcPath("SPEECH.wav")));
    ASSERT_EQ(samples.status, 0) << samples.output;
    // 240 samples for each whole 18 bytes: a 360-byte recording gives 20 × 240 = 4800 samples.
    EXPECT_EQ(std::stoul(samples.output), recording.size() / 18 * 240);
}

TEST_F(Conversion, ARecordingOfNoKnownFormatIsKeptWithAMessage) {
    auto recording = patternBytes(1000, 6);
    // 0xE1 lies in the range from 0xC0 up that selects no decoder, so the raw file is kept and no
    // codec display appears.
    recording[0] = 0xE1;
    putOnPlayer("ODD.REC", recording);
    boot();
    list();
    upload(1, pcPath("ODD.REC"), true);
    EXPECT_EQ(boxTexts(),
              std::vector<std::string>{"The recording ODD.REC is in no known format; it is kept "
                                       "as it is."});
    EXPECT_EQ(pcNames(), std::vector<std::string>{"ODD.REC"});
    EXPECT_EQ(readFileBytes(pcPath("ODD.REC")), recording);
    EXPECT_TRUE(codecProgress_->displays().empty());
}

// Only recordings are converted, so the MP3 arrives byte for byte, the conversion flag is cleared,
// and no codec display appears.
TEST_F(Conversion, AnMp3UploadedWithConversionIsCopiedAsItIs) {
    const auto bytes = patternBytes(3000, 5);
    putOnPlayer("SONG.MP3", bytes);
    boot();
    list();
    upload(1, pcPath("SONG.MP3"), true);
    EXPECT_EQ(pcNames(), std::vector<std::string>{"SONG.MP3"});
    EXPECT_EQ(readFileBytes(pcPath("SONG.MP3")), bytes);
    EXPECT_EQ(context_.convertOnTransfer, 0);
    EXPECT_TRUE(codecProgress_->displays().empty());
}

// Escape is pressed in the first decoding display. The raw recording is kept, and pcFilePath
// points at it rather than at a WAV file.
TEST_F(Conversion, ACancelledDecodeKeepsTheRecordingAndLeavesNoPartialWav) {
    cancelAt("TOLV3200 Decoding ...");
    auto recording = patternBytes(40000, 4);
    recording[0] = 0x05;
    putOnPlayer("VOICE.REC", recording);
    boot();
    list();
    upload(1, pcPath("VOICE.REC"), true);
    EXPECT_EQ(pcNames(), std::vector<std::string>{"VOICE.REC"});
    EXPECT_EQ(readFileBytes(pcPath("VOICE.REC")), recording);
    EXPECT_EQ(context_.pcFilePath, pcPath("VOICE.REC").string());
    ASSERT_EQ(codecProgress_->displays().size(), 1u);
    EXPECT_TRUE(codecProgress_->displays()[0].escapePressed);
}

// Escape is pressed during encoding, so no recording reaches the player and the image stays clean.
TEST_F(Conversion, ACancelledEncodeSendsNothingAndLeavesNoRecording) {
    cancelAt("TOLV3200 Encoding ...");
    const fs::path wav = makeWav("talk.wav", 2.0);
    boot();
    list();
    download(wav, true);
    EXPECT_TRUE(playerNames().empty());
    EXPECT_EQ(pcNames(), std::vector<std::string>{"talk.wav"});
    ASSERT_EQ(codecProgress_->displays().size(), 1u);
    EXPECT_TRUE(codecProgress_->displays()[0].escapePressed);
    expectCleanImage();
}

class BigFlash : public DeviceTest {
protected:
    // A 64 MiB flash, so the 50 MB file fits.
    std::uint32_t flashMiB() const override { return 64; }
};

TEST_F(BigFlash, TheProgressOfA50MBUploadNeverGoesBackAndStaysWithin0To100) {
    const auto bytes = patternBytes(50'000'000, 11);
    putOnPlayer("BIG.MP3", bytes);
    boot();
    list();
    upload(1, pcPath("big.mp3"));
    EXPECT_EQ(fs::file_size(pcPath("big.mp3")), bytes.size());
    ASSERT_FALSE(progress_.empty());
    // Sorted means the progress never went back, and the two checks after it hold it within 0 to
    // 100.
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
    EXPECT_GE(*std::min_element(progress_.begin(), progress_.end()), 0);
    EXPECT_LE(*std::max_element(progress_.begin(), progress_.end()), 100);
}

}  // namespace
}  // namespace device::test
