/*
 * Builds the 44-byte header of a mono 16-bit PCM WAV file and writes it. The header goes either at
 * the caller's position or, through FinishDecodedWav, over the first 44 bytes of a finished
 * decoded file, with sizes taken from the file's length.
 */
#include "codec/frame/wav_writer.h"

#include <array>
#include <span>

#include "codec/frame/file_handle.h"
#include "codec/frame/library_message.h"
#include "common/byte_order.h"

namespace transform {
namespace {

constexpr std::uint32_t kFormatBlockLength = 16;
constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kMono = 1;
constexpr std::uint16_t kBytesPerFrame = 2;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint32_t kRiffSizeOverData = 36;

class HeaderBytes {
public:
    // Fields are appended in call order, and headerFor's calls fill exactly the 44 bytes.
    void text(const char* chars, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            bytes_[size_++] = static_cast<std::uint8_t>(chars[i]);
    }
    void word16(std::uint16_t value) {
        common::storeLe16(std::span(bytes_).subspan(size_, 2), value);
        size_ += 2;
    }
    void word32(std::uint32_t value) {
        common::storeLe32(std::span(bytes_).subspan(size_, 4), value);
        size_ += 4;
    }
    bool writeTo(std::FILE* file) const {
        return std::fwrite(bytes_.data(), 1, size_, file) == size_;
    }

private:
    std::array<std::uint8_t, kWavHeaderSize> bytes_{};
    std::size_t size_ = 0;
};

HeaderBytes headerFor(std::int32_t sampleRate, std::uint32_t riffSize, std::uint32_t dataBytes) {
    HeaderBytes header;
    header.text("RIFF", 4);
    header.word32(riffSize);
    header.text("WAVEfmt ", 8);
    header.word32(kFormatBlockLength);
    header.word16(kPcm);
    header.word16(kMono);
    header.word32(static_cast<std::uint32_t>(sampleRate));
    // The byte rate is the rate times 2 bytes per mono 16-bit frame: 8000 gives 16000.
    header.word32(static_cast<std::uint32_t>(sampleRate) * kBytesPerFrame);
    header.word16(kBytesPerFrame);
    header.word16(kBitsPerSample);
    header.text("data", 4);
    header.word32(dataBytes);
    return header;
}

}  // namespace

void WriteWavHeader(std::FILE* file, std::int32_t sampleRate, std::uint32_t dataBytes) {
    // The RIFF size covers everything after its own first 8 bytes: 16000 data bytes give 16036.
    headerFor(sampleRate, dataBytes + kRiffSizeOverData, dataBytes).writeTo(file);
}

bool FinishDecodedWav(const std::string& path) {
    FileHandle update = OpenFile(path, "rb+");
    const long length = update ? FileLength(update.get()) : -1;
    if (length < 0 || std::fseek(update.get(), 0, SEEK_SET) != 0) {
        ShowMessage(FormatText("Can't open file : %s", path.c_str()));
        return false;
    }
    // A 16044-byte file gives 16000 data bytes. A file shorter than 44 bytes gives 0, and writing
    // the header grows it to 44 bytes.
    const long dataBytes = length > kWavHeaderSize ? length - kWavHeaderSize : 0;
    // The header overwrites bytes 0 to 43 in place, so the decoder must have left room for them.
    WriteWavHeader(update.get(), kCodecRate, static_cast<std::uint32_t>(dataBytes));
    return true;
}

}  // namespace transform
