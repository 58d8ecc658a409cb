// The exported entry points of the codec library. Each runs one whole conversion on the calling
// thread and returns 1 when it ran to its end, 0 when it failed or was cancelled.
#include "codec/frame/conversion_job.h"
#include "codec/frame/diagnostic_log.h"
#include "codec/frame/tolv3200_stream.h"
#include "codec/lowrate/lowrate_jobs.h"
#include "codec/lowrate/tolv_frame.h"
#include "platform/user/win32_types.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The one low-rate encoder of both formats: the mode text "48" selects TOLV480, any other TOLV720.
int EncodeLowRate(const char* inputPath, const char* outputPath, const char* modeText) {
    const bool tolv480 = std::strcmp(modeText, "48") == 0;
    const lowrate::Mode mode = tolv480 ? lowrate::Mode::tolv480 : lowrate::Mode::tolv720;
    const double samplesPerFrame = tolv480 ? 240.0 : 160.0;
    return transform::RunEncoderJob(
        inputPath, outputPath,
        {.title = tolv480 ? "TOLV480 Encoding ..." : "TOLV720 Encoding ...",
         .loop = [=](transform::EncodeContext& job) {
             return lowrate::encodeStream(job.sampleReader(), job.output(), mode,
                                          job.progressTick(job.samplesAtStart() / samplesPerFrame),
                                          transform::WriteDiagnosticLine);
         }});
}

// The title of a low-rate decoding job follows the first byte's mode bits; every frame's own mode
// field decides how that frame decodes.
std::string LowRateDecodingTitle(std::FILE* input) {
    const int first = std::fgetc(input);
    const bool tolv480 =
        first != EOF &&
        lowrate::modeOfFirstByte(static_cast<std::uint8_t>(first)) == lowrate::kTolv480Mode;
    return tolv480 ? "TOLV480 Decoding ..." : "TOLV720 Decoding ...";
}

}  // namespace

WINAPI_EXPORT int ENTOLV480(const char* inputPath, const char* outputPath) {
    return EncodeLowRate(inputPath, outputPath, "48");
}

WINAPI_EXPORT int ENTOLV720(const char* inputPath, const char* outputPath) {
    return EncodeLowRate(inputPath, outputPath, "72");
}

WINAPI_EXPORT int ENTOLV3200(const char* inputPath, const char* outputPath) {
    return transform::RunEncoderJob(
        inputPath, outputPath,
        {.title = transform::kTolv3200EncodingTitle, .loop = transform::Tolv3200EncodeLoop});
}

WINAPI_EXPORT int DETOLV3200(const char* inputPath, const char* outputPath) {
    return transform::RunDecoderJob(
        inputPath, outputPath,
        {.title = [](std::FILE*) { return std::string(transform::kTolv3200DecodingTitle); },
         .loop = transform::Tolv3200DecodeLoop});
}

// The one low-rate decoder, exported under both format names.
WINAPI_EXPORT int DETOLV480(const char* inputPath, const char* outputPath) {
    return transform::RunDecoderJob(
        inputPath, outputPath,
        {.title = LowRateDecodingTitle, .loop = [](transform::DecodeContext& job) {
             return lowrate::decodeStream(job.input(), job.output(), transform::kDecoderGainShift,
                                          job.progressTick(), transform::WriteDiagnosticLine);
         }});
}

WINAPI_EXPORT int DETOLV720(const char* inputPath, const char* outputPath)
    __attribute__((alias("DETOLV480")));
