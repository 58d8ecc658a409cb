#include "codec/frame/wav_writer.h"

#include <array>
#include <span>
#include <utility>
#include <vector>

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
constexpr std::size_t kWriteBlockSamples = 4096;

class HeaderBytes {
public:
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
    header.word32(static_cast<std::uint32_t>(sampleRate) * kBytesPerFrame);
    header.word16(kBytesPerFrame);
    header.word16(kBitsPerSample);
    header.text("data", 4);
    header.word32(dataBytes);
    return header;
}

}  // namespace

void WriteWavHeader(std::FILE* file, std::int32_t sampleRate, std::uint32_t dataBytes) {
    headerFor(sampleRate, dataBytes + kRiffSizeOverData, dataBytes).writeTo(file);
}

std::optional<ConvertedWavWriter> ConvertedWavWriter::Create(const std::string& path,
                                                             std::int32_t sampleRate) {
    FileHandle file = OpenFile(path, "wb");
    if (!file) {
        ShowMessage(FormatText("Can't open file : %s", path.c_str()));
        return std::nullopt;
    }
    ConvertedWavWriter writer(path, std::move(file), sampleRate);
    writer.failed_ = !headerFor(sampleRate, 0, 0).writeTo(writer.file_.get());
    return writer;
}

ConvertedWavWriter::ConvertedWavWriter(std::string path, FileHandle file, std::int32_t sampleRate)
    : path_(std::move(path)), file_(std::move(file)), sampleRate_(sampleRate) {
    block_.reserve(2 * kWriteBlockSamples);
}

void ConvertedWavWriter::Append(std::uint16_t biased) {
    const auto value = static_cast<std::uint16_t>(biased - 0x8000);
    std::array<std::uint8_t, 2> bytes{};
    common::storeLe16(bytes, value);
    block_.insert(block_.end(), bytes.begin(), bytes.end());
    ++samples_;
    if (block_.size() == block_.capacity())
        flush();
}

bool ConvertedWavWriter::flush() {
    if (!failed_ && !block_.empty())
        failed_ = std::fwrite(block_.data(), 1, block_.size(), file_.get()) != block_.size();
    block_.clear();
    return !failed_;
}

int ConvertedWavWriter::Finish() {
    const bool written = flush();
    if (!written || std::fclose(file_.release()) != 0) {
        ShowMessage(FormatText("Can't write file : %s", path_.c_str()));
        return -1;
    }
    FileHandle update = OpenFile(path_, "rb+");
    const long length = update ? FileLength(update.get()) : -1;
    const auto dataBytes = static_cast<std::uint32_t>(2 * samples_);
    if (length < 8 || std::fseek(update.get(), 0, SEEK_SET) != 0 ||
        !headerFor(sampleRate_, static_cast<std::uint32_t>(length - 8), dataBytes)
             .writeTo(update.get()) ||
        std::fclose(update.release()) != 0) {
        ShowMessage(FormatText("Can't open file : %s", path_.c_str()));
        return -1;
    }
    return 1;
}

int WriteConvertedWav(const std::string& path, std::span<const std::uint16_t> samples,
                      std::int32_t sampleRate) {
    std::optional<ConvertedWavWriter> writer = ConvertedWavWriter::Create(path, sampleRate);
    if (!writer)
        return -1;
    for (const std::uint16_t sample : samples)
        writer->Append(sample);
    return writer->Finish();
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
