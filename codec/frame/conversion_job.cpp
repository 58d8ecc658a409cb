/*
 * Runs the shared encoder and decoder job flows. Each checks the paths, opens the input, creates
 * the output, binds and shows the progress display, then hands a context to the codec's loop and
 * closes everything afterwards. The directory, same-file, rate and format checks all come before
 * createOutput, so a job they refuse creates no file. An encoder input outside 7000 to 9000 Hz is
 * read through a ResampledInput that the reader closure pulls from. A decoder's samples are
 * written past the header, which FinishDecodedWav adds after a completed loop.
 */
#include "codec/frame/conversion_job.h"

#include "codec/frame/file_handle.h"
#include "codec/frame/library_message.h"
#include "codec/frame/message_pump.h"
#include "codec/frame/progress_report.h"
#include "codec/frame/resampled_input.h"
#include "codec/frame/wav_writer.h"

namespace transform {
namespace {

// Both bounds are inclusive: a source of 7000 to 9000 Hz is coded directly, and any other
// convertible rate is resampled. For example, 11025 Hz is above 9000, so resample is true.
constexpr std::int32_t kLowestDirectRate = 7000;
constexpr std::int32_t kHighestDirectRate = 9000;
// Rates a recording can be made from; a header outside them is damaged or not audio.
constexpr std::int32_t kLowestConvertibleRate = 1000;
constexpr std::int32_t kHighestConvertibleRate = 768000;
constexpr const char* kCancelledText = progress::kCancelledClosingText;
constexpr const char* kCompletedText = "";

ProgressTick tickFor(double total, const ProgressUi& progress) {
    // The tick returns true, meaning go on, only when ReportProgress returns 1; any other result
    // ends the codec's loop as a cancellation.
    return [total, setPosition = progress.setPositionFunction()](std::int64_t done) {
        return ReportProgress(done, total, setPosition) == 1;
    };
}

// Refuses an output that names the input the user gave (creating it would destroy the input
// before it has been read); checked before anything is created.
bool outputIsTheInput(const std::string& input, const std::string& output) {
    if (!SameFile(input, output))
        return false;
    ShowMessage(FormatText("Output file \"%s\" is the input file !\n", output.c_str()));
    return true;
}

bool isDirectoryInput(const std::string& input) {
    if (!IsDirectory(input))
        return false;
    ShowMessage(FormatText("\"%s\" is a directory, not a file !\n", input.c_str()));
    return true;
}

bool rateIsConvertible(std::int32_t rate) {
    if (rate >= kLowestConvertibleRate && rate <= kHighestConvertibleRate)
        return true;
    // The header's field is unsigned; a value above 2^31 shows as written there.
    ShowMessage(FormatText(
        "Sample frequency = %u Hz\nA recording can be made from %d to %d Hz "
        "only.\n",
        static_cast<std::uint32_t>(rate), kLowestConvertibleRate, kHighestConvertibleRate));
    return false;
}

// A source of another rate is converted from its samples: a WAV file whose tag is not PCM cannot
// be.
bool isResamplable(const AudioSource& source) {
    if (source.formatTag == kPcmFormatTag || source.formatTag == kSpeechFormatTag)
        return true;
    ShowMessage("The wave file is not PCM format!");
    ShowMessage("File format error");
    return false;
}

FileHandle createOutput(const std::string& path) {
    FileHandle output = OpenFile(path, "wb");
    if (!output)
        ShowMessage(FormatText("Can't open file : %s", path.c_str()));
    return output;
}

// Closes the output and reports a failed write instead of a complete conversion.
bool closeOutput(FileHandle& output, const std::string& path) {
    // The error flag is read before fclose, because the stream cannot be queried once it is
    // closed. A stream with a pending error also fails the job even when fclose succeeds.
    const bool failed = std::ferror(output.get()) != 0;
    if (std::fclose(output.release()) != 0 || failed) {
        ShowMessage(FormatText("Can't write file : %s", path.c_str()));
        return false;
    }
    return true;
}

void startJob() {
    ResetProgress();
    PumpPendingMessages();
}

}  // namespace

EncodeContext::EncodeContext(SampleReader reader, std::uint32_t samplesAtStart, std::FILE* output,
                             const ProgressUi& progress)
    : reader_(std::move(reader)),
      samplesAtStart_(samplesAtStart),
      output_(output),
      progress_(progress) {}

ProgressTick EncodeContext::progressTick(double total) const {
    return tickFor(total, progress_);
}

DecodeContext::DecodeContext(std::FILE* input, std::FILE* output, double inputBytes,
                             const ProgressUi& progress)
    : input_(input), output_(output), inputBytes_(inputBytes), progress_(progress) {}

ProgressTick DecodeContext::progressTick() const {
    return tickFor(inputBytes_, progress_);
}

int RunEncoderJob(const char* inputPath, const char* outputPath, const EncoderCodec& codec) {
    const std::string input = inputPath;
    const std::string output = outputPath;
    startJob();
    // The directory check runs first, so the same-file check and its message only apply to a path
    // that is not a directory.
    if (isDirectoryInput(input) || outputIsTheInput(input, output))
        return 0;

    AudioSource source;
    if (OpenAudioSource(input, source) != 0)
        return 0;
    if (!rateIsConvertible(source.rate))
        return 0;
    const bool resample = source.rate > kHighestDirectRate || source.rate < kLowestDirectRate;
    // A resampled source only needs a PCM or speech tag. A direct source must also pass
    // CheckAudioSource, where any nonzero result refuses it.
    if (resample ? !isResamplable(source) : CheckAudioSource(source) != 0)
        return 0;
    if (source.formatTag != kPcmFormatTag && source.formatTag != kSpeechFormatTag)
        return 0;

    FileHandle out = createOutput(output);
    if (!out)
        return 0;
    std::optional<ProgressUi> progress = ProgressUi::Bind();
    if (!progress)
        return 0;
    progress->Show(codec.title);

    // The conversion of another rate runs beside the codec's loop and stops with it.
    std::optional<ResampledInput> resampled;
    if (resample)
        resampled.emplace(std::move(source));
    // Both closures capture resampled and source by reference, so the reader is only valid while
    // this call runs.
    const SampleReader reader = resampled ? SampleReader([&](std::span<std::uint16_t> samples) {
        return resampled->Read(samples);
    })
                                          : SampleReader([&](std::span<std::uint16_t> samples) {
                                                return ReadSamples(samples, source);
                                            });
    // The progress measure is the count the conversion expects to give when resampling, otherwise
    // the samples the source counted when opened.
    EncodeContext job(reader, resampled ? resampled->expectedSamples() : source.remaining,
                      out.get(), *progress);
    const bool completed = codec.loop(job);
    // The conversion is destroyed as soon as the loop returns, before the source is closed and
    // before the output is closed.
    resampled.reset();
    CloseAudioSource(source);
    const bool written = closeOutput(out, output);
    // The display shows completion text whenever the loop completed, even if closing the output
    // then failed; in that case the job still returns 0.
    progress->Close(completed ? kCompletedText : kCancelledText);
    return completed && written ? 1 : 0;
}

int RunDecoderJob(const char* inputPath, const char* outputPath, const DecoderCodec& codec) {
    const std::string input = inputPath;
    const std::string output = outputPath;
    startJob();
    if (isDirectoryInput(input) || outputIsTheInput(input, output))
        return 0;

    FileHandle in = OpenFile(input, "rb");
    if (!in) {
        ShowMessage(FormatText("Can't open file : %s", input.c_str()));
        return 0;
    }
    FileHandle out = createOutput(output);
    if (!out)
        return 0;
    // Leaves room for the WAV header, so the loop writes samples from byte kWavHeaderSize onward.
    std::fseek(out.get(), kWavHeaderSize, SEEK_SET);
    const double total = static_cast<double>(FileLength(in.get()));

    std::optional<ProgressUi> progress = ProgressUi::Bind();
    if (!progress)
        return 0;
    const std::string title = codec.title(in.get());
    // The title callback may read from the input, for example its first byte, so the input is
    // rewound to make the loop start at byte 0.
    std::rewind(in.get());
    progress->Show(title.c_str());

    DecodeContext job(in.get(), out.get(), total, *progress);
    const bool completed = codec.loop(job);
    in.reset();
    const bool written = closeOutput(out, output);
    // A cancelled decode leaves the closed output without its header and returns 0.
    if (!completed) {
        progress->Close(kCancelledText);
        return 0;
    }
    // The header is only written when the output closed cleanly; a failed close skips
    // FinishDecodedWav.
    const bool finished = written && FinishDecodedWav(output);
    progress->Close(kCompletedText);
    return finished ? 1 : 0;
}

}  // namespace transform
