// The exported entry points of the codec library. Each runs one whole conversion on the calling
// thread and returns 1 when it ran to its end, 0 when it failed or was cancelled.
#include "codec/frame/conversion_job.h"
#include "codec/frame/tolv3200_stream.h"
#include "platform/user/win32_types.h"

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
