// The job flows that every entry point of the codec library shares: the encoder job (input audio
// to a compressed stream) and the decoder job (compressed stream to a WAV file). A job owns the
// files, the rate conversion of an input that needs one, the messages and the progress component;
// the codec supplies only its title and its work loop.
//
// How a codec plugs in (exports.cpp holds one such function per export):
//
//   WINAPI_EXPORT int ENTOLV480(const char* input, const char* output) {
//       return transform::RunEncoderJob(input, output, {
//           .title = "TOLV480 Encoding ...",
//           .loop = [](transform::EncodeContext& job) {
//               return lowrate::encodeStream(job.sampleReader(), job.output(),
//                                            lowrate::Mode::tolv480,
//                                            job.progressTick(job.samplesAtStart() / 240.0),
//                                            transform::WriteDiagnosticLine);
//           }});
//   }
//   WINAPI_EXPORT int DETOLV480(const char* input, const char* output) {
//       return transform::RunDecoderJob(input, output, {
//           .title = LowRateDecodingTitle,  // chosen from the input's first byte
//           .loop = [](transform::DecodeContext& job) {
//               return lowrate::decodeStream(job.input(), job.output(),
//                                            transform::kDecoderGainShift, job.progressTick(),
//                                            transform::WriteDiagnosticLine);
//           }});
//   }
//
// A loop returns false when a progress tick reported a cancellation (Esc); the job then closes
// the progress display with "Exit ..." and returns 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "codec/frame/audio_source.h"
#include "codec/frame/progress_ui.h"

namespace transform {

// Called after each work unit with the units done so far; false means the user cancelled.
// (lowrate::ProgressTick takes a 32-bit count; a tick of this type serves it too.) Counts are
// 64-bit: a bare TOLV3200 stream counts its bytes and may exceed 2 GiB.
using ProgressTick = std::function<bool(std::int64_t done)>;

// Reads up to samples.size() biased samples at the codec rate; 0 at the end of the input.
// (The same shape as lowrate::SampleReader.)
using SampleReader = std::function<std::size_t(std::span<std::uint16_t> samples)>;

// The decoders' gain exponent: every decoded sample is shifted left by it (doubled).
inline constexpr int kDecoderGainShift = 1;

// What an encoder loop works with: the input at the codec rate (an opened and checked source of
// 7000 to 9000 Hz, coded as 8000 Hz, or a source of another rate converted to 8000 Hz while it
// is read) and the created output, positioned at its start.
class EncodeContext {
public:
    EncodeContext(SampleReader reader, std::uint32_t samplesAtStart, std::FILE* output,
                  const ProgressUi& progress);

    std::FILE* output() { return output_; }
    // The samples the input counted when the job opened it (for a converted input, the count
    // the conversion is expected to give), the measure of the job's progress.
    std::uint32_t samplesAtStart() const { return samplesAtStart_; }
    // Reads the input a block at a time.
    const SampleReader& sampleReader() const { return reader_; }
    // A tick that reports done out of total work units through ReportProgress.
    ProgressTick progressTick(double total) const;

private:
    SampleReader reader_;
    std::uint32_t samplesAtStart_;
    std::FILE* output_;
    const ProgressUi& progress_;
};

// What a decoder loop works with: the input stream at its start and the output positioned at
// byte 44, where the samples begin; the job writes the WAV header once the loop has finished.
class DecodeContext {
public:
    DecodeContext(std::FILE* input, std::FILE* output, double inputBytes,
                  const ProgressUi& progress);

    std::FILE* input() { return input_; }
    std::FILE* output() { return output_; }
    // A tick that reports done out of the input's length in bytes through ReportProgress.
    ProgressTick progressTick() const;

private:
    std::FILE* input_;
    std::FILE* output_;
    double inputBytes_;
    const ProgressUi& progress_;
};

struct EncoderCodec {
    const char* title;  // shown by the progress display, e.g. "TOLV3200 Encoding ..."
    std::function<bool(EncodeContext& job)> loop;
};

struct DecoderCodec {
    // Chosen once from the input (at its start; the job rewinds it afterwards).
    std::function<std::string(std::FILE* input)> title;
    std::function<bool(DecodeContext& job)> loop;
};

// Runs one encoder job; 1 when the conversion ran to its end, 0 when it failed or was cancelled.
int RunEncoderJob(const char* inputPath, const char* outputPath, const EncoderCodec& codec);

// Runs one decoder job; 1 when the conversion ran to its end, 0 when it failed or was cancelled.
int RunDecoderJob(const char* inputPath, const char* outputPath, const DecoderCodec& codec);

}  // namespace transform
