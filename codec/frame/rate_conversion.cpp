// ConvertToCodecRate: the rate conversion around the Resampler, streamed from the input's
// AudioSource to the temporary WAV file.
#include "codec/frame/rate_conversion.h"

#include <array>

#include "codec/frame/audio_source.h"
#include "codec/frame/library_message.h"
#include "codec/frame/progress_report.h"
#include "codec/frame/progress_ui.h"
#include "codec/frame/resampler.h"
#include "codec/frame/wav_writer.h"

namespace transform {
namespace {

constexpr double kCutoff = 4000;
constexpr std::uint64_t kPercent = 100;
constexpr std::size_t kBlockSamples = 4096;

// Integer part of (count x 8000 / rate + 1), without overflow for any count.
std::uint64_t outputCapacity(std::uint64_t count, std::uint32_t rate) {
    return count * kCodecRate / rate + 1;
}

// The input samples a block at a time, in the order the reader gives them.
class BlockInput {
public:
    explicit BlockInput(AudioSource& source) : source_(source) {}
    // The next sample; the caller asks only while samples remain.
    std::uint16_t next() {
        if (at_ == filled_) {
            filled_ = ReadSamples(block_, source_);
            at_ = 0;
            if (filled_ == 0)
                return 0;  // the file ended before its header's count
        }
        return block_[at_++];
    }

private:
    AudioSource& source_;
    std::array<std::uint16_t, kBlockSamples> block_{};
    std::size_t filled_ = 0;
    std::size_t at_ = 0;
};

// Shows the message of an input that the conversion cannot read as samples.
bool isConvertible(const AudioSource& source) {
    if (source.formatTag == kPcmFormatTag || source.formatTag == kSpeechFormatTag)
        return true;
    ShowMessage("The wave file is not PCM format!");
    ShowMessage("File format error");
    return false;
}

}  // namespace

int ConvertToCodecRate(const std::string& inputPath, const std::string& temporaryPath) {
    AudioSource source;
    if (OpenAudioSource(inputPath, source) != 0 || !isConvertible(source))
        return -1;
    const std::uint64_t count = source.remaining;
    const auto sourceRate = static_cast<std::uint32_t>(source.rate);
    if (sourceRate == 0) {
        ShowMessage(
            FormatText("Sample frequency = %d Hz\nPlease adjust the sampling rate 8 KHz.\n", 0));
        return -1;
    }
    std::optional<ProgressUi> ui = ProgressUi::Bind();
    if (!ui)
        return -1;
    ui->Show("Resampling ...");
    std::optional<ConvertedWavWriter> output =
        ConvertedWavWriter::Create(temporaryPath, kCodecRate);
    if (!output) {
        ui->Close("Exit");
        return -1;
    }

    const std::uint64_t capacity = outputCapacity(count, sourceRate);
    BlockInput input(source);
    Resampler resampler(sourceRate, kCodecRate, kCutoff);
    std::uint16_t current = 0;
    std::uint64_t consumed = 0;
    std::uint64_t produced = 0;
    std::int32_t nextPosition = 1;
    for (;;) {
        if (const auto sample = resampler.Step(current)) {
            // Production stops at the capacity; the input is still consumed to its end.
            if (produced < capacity) {
                output->Append(*sample);
                ++produced;
            }
        } else {
            if (consumed == count)
                break;
            current = input.next();
            ++consumed;
            const auto percent = consumed * kPercent / count;
            if (percent >= static_cast<std::uint64_t>(nextPosition)) {
                ui->SetPosition(nextPosition);
                ++nextPosition;
            }
        }
        if (PollForEscape()) {
            ui->Close("Exit ...");
            return -1;
        }
    }
    CloseAudioSource(source);
    const int written = output->Finish();
    ui->Close(written == 1 ? "" : "Exit");
    return written;
}

}  // namespace transform
