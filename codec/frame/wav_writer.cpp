#include "codec/frame/wav_writer.h"

#include <array>
#include <vector>

#include "codec/frame/file_handle.h"
#include "codec/frame/library_message.h"

namespace transform {
namespace {

constexpr std::uint32_t kFormatBlockLength = 16;
constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kMono = 1;
constexpr std::uint16_t kBytesPerFrame = 2;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::uint32_t kRiffSizeOverData = 36;
constexpr std::size_t kWriteBlockSamples = 4096;

class HeaderBytes {
public:
    void text(const char* chars, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            bytes_[size_++] = static_cast<std::uint8_t>(chars[i]);
    }
    void word16(std::uint16_t value) {
        bytes_[size_++] = static_cast<std::uint8_t>(value);
        bytes_[size_++] = static_cast<std::uint8_t>(value >> 8);
    }
    void word32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes_[size_++] = static_cast<std::uint8_t>(value >> shift);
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
    header.word32(static_cast<std::uint32_t>(sampleRate) * kBytesPerFrame);
    header.word16(kBytesPerFrame);
    header.word16(kBitsPerSample);
    header.text("data", 4);
    header.word32(dataBytes);
    return header;
}

bool writeRiffSize(std::FILE* file, std::uint32_t riffSize) {
    HeaderBytes head;
    head.text("RIFF", 4);
    head.word32(riffSize);
    return std::fseek(file, 0, SEEK_SET) == 0 && head.writeTo(file);
}

}  // namespace

void WriteWavHeader(std::FILE* file, std::int32_t sampleRate, std::uint32_t dataBytes) {
    headerFor(sampleRate, dataBytes + kRiffSizeOverData, dataBytes).writeTo(file);
}

int WriteConvertedWav(const std::string& path, std::span<const std::uint16_t> samples,
                      std::int32_t sampleRate) {
    {
        FileHandle file = OpenFile(path, "wb");
        if (!file) {
            ShowMessage(FormatText("Can't open file : %s", path.c_str()));
            return -1;
        }
        const auto dataBytes = static_cast<std::uint32_t>(2 * samples.size());
        bool written = headerFor(sampleRate, 0, dataBytes).writeTo(file.get());
        std::vector<std::uint8_t> block(2 * kWriteBlockSamples);
        for (std::size_t start = 0; written && start < samples.size();
             start += kWriteBlockSamples) {
            const auto piece =
                samples.subspan(start, std::min(kWriteBlockSamples, samples.size() - start));
            for (std::size_t i = 0; i < piece.size(); ++i) {
                const auto value = static_cast<std::uint16_t>(piece[i] - 0x8000);
                block[2 * i] = static_cast<std::uint8_t>(value);
                block[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
            }
            written = std::fwrite(block.data(), 2, piece.size(), file.get()) == piece.size();
        }
        if (!written || std::fclose(file.release()) != 0) {
            ShowMessage(FormatText("Can't write file : %s", path.c_str()));
            return -1;
        }
    }
    FileHandle update = OpenFile(path, "rb+");
    const long length = update ? FileLength(update.get()) : -1;
    if (length < 8 || !writeRiffSize(update.get(), static_cast<std::uint32_t>(length - 8))) {
        ShowMessage(FormatText("Can't open file : %s", path.c_str()));
        return -1;
    }
    return 1;
}

bool FinishDecodedWav(const std::string& path) {
    FileHandle update = OpenFile(path, "rb+");
    const long length = update ? FileLength(update.get()) : -1;
    if (length < 0 || std::fseek(update.get(), 0, SEEK_SET) != 0) {
        ShowMessage(FormatText("Can't open file : %s", path.c_str()));
        return false;
    }
    const long dataBytes = length > kWavHeaderSize ? length - kWavHeaderSize : 0;
    WriteWavHeader(update.get(), kCodecRate, static_cast<std::uint32_t>(dataBytes));
    return true;
}

}  // namespace transform
