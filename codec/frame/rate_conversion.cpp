// ResampleBuffer and ConvertToCodecRate: the rate conversion around the Resampler.
#include <algorithm>
#include <new>
#include <stdexcept>

#include "codec/frame/file_handle.h"
#include "codec/frame/library_message.h"
#include "codec/frame/progress_report.h"
#include "codec/frame/progress_ui.h"
#include "codec/frame/rate_conversion.h"
#include "codec/frame/resampler.h"
#include "codec/frame/wav_writer.h"

namespace transform {
namespace {

constexpr double kCutoff = 4000;
constexpr std::uint64_t kPercent = 100;

// Integer part of (count x 8000 / rate + 1), without overflow for any count.
std::size_t outputCapacity(std::size_t count, std::uint32_t rate) {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(count) * kCodecRate / rate + 1);
}

std::optional<std::vector<std::uint16_t>> allocateSamples(std::size_t count) {
    try {
        return std::vector<std::uint16_t>(count);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

int outOfMemory(std::optional<ProgressUi>& ui) {
    ui->Close("Exit");
    ui.reset();
    ShowMessage("Malloc failed");
    return -1;
}

}  // namespace

int ResampleBuffer(ConversionState& state) {
    if (state.sourceRate == 0) {
        ShowMessage(
            FormatText("Sample frequency = %d Hz\nPlease adjust the sampling rate 8 KHz.\n", 0));
        return -1;
    }
    std::optional<ProgressUi> ui = ProgressUi::Bind();
    if (!ui)
        return -1;
    ui->Show("Resampling ...");

    auto output = allocateSamples(outputCapacity(state.count, state.sourceRate));
    if (!output)
        return outOfMemory(ui);

    Resampler resampler(state.sourceRate, kCodecRate, kCutoff);
    std::uint16_t current = 0;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    std::int32_t nextPosition = 1;
    for (;;) {
        if (const auto sample = resampler.Step(current)) {
            // Production stops at the capacity; the input is still consumed to its end.
            if (produced < output->size())
                (*output)[produced++] = *sample;
        } else {
            if (consumed == state.count)
                break;
            current = state.samples[consumed++];
            const auto percent = static_cast<std::uint64_t>(consumed) * kPercent / state.count;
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

    auto exact = allocateSamples(produced);
    if (!exact)
        return outOfMemory(ui);
    std::copy_n(output->begin(), produced, exact->begin());
    state.samples = std::move(*exact);
    state.count = produced;
    state.sourceRate = kCodecRate;
    ui->Close("");
    return 1;
}

int ConvertToCodecRate(const std::string& inputPath, const std::string& temporaryPath) {
    const long length = FileLength(inputPath);
    const std::size_t capacity =
        length >= 0 ? static_cast<std::size_t>(length) : kDefaultConversionCapacity;
    ConversionState state;
    auto buffer = allocateSamples(capacity);
    if (!buffer) {
        ShowMessage("Malloc failed");
        return -1;
    }
    state.samples = std::move(*buffer);
    if (LoadWholeFile(inputPath, state) != 1)
        return -1;
    if (ResampleBuffer(state) != 1)
        return -1;
    return WriteConvertedWav(temporaryPath, std::span(state.samples).first(state.count),
                             static_cast<std::int32_t>(state.sourceRate));
}

}  // namespace transform
