// The conversion front of the codec library on any input file: WAV or speech-file header parsing,
// the RIFF chunk walk, the set-up of rate conversion (and the conversion itself), and encoding to
// TOLV3200, TOLV480 or TOLV720 through the library's own entry points. Input: one byte choosing
// the format (its value modulo 3), then the file. A recording the encoder completed is decoded
// back, which must give a WAV file at 8000 Hz holding exactly the samples the recording codes.
// No conversion changes its input or leaves a file behind beyond the ones named here.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "codec/progress_contract.h"
#include "common/byte_order.h"
#include "platform/user/message_box.h"
#include "platform/user/modules.h"
#include "tests/support/temp_folder.h"

extern "C" {
int ENTOLV3200(const char* inputPath, const char* outputPath);
int ENTOLV480(const char* inputPath, const char* outputPath);
int ENTOLV720(const char* inputPath, const char* outputPath);
int DETOLV3200(const char* inputPath, const char* outputPath);
int DETOLV480(const char* inputPath, const char* outputPath);
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using EntryPoint = int (*)(const char*, const char*);

constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::uint32_t kCodecRate = 8000;
constexpr std::size_t kLowRateFrameBytes = 18;

// The samples a recording decodes to: two per byte, or per low-rate frame (of at least its
// 2-byte head) 240 in TOLV480 mode (1 in the first byte's top bits) and 160 in the others.
std::size_t tolv3200Samples(const Bytes& stream) {
    return 2 * stream.size();
}
std::size_t lowRateSamples(const Bytes& stream) {
    std::size_t samples = 0;
    for (std::size_t at = 0; at + 2 <= stream.size(); at += kLowRateFrameBytes)
        samples += (stream[at] >> 6) == 1 ? 240 : 160;
    return samples;
}

struct Format {
    EntryPoint encode;
    EntryPoint decode;
    std::size_t (*decodedSamples)(const Bytes& stream);
};
constexpr std::array<Format, 3> kFormats{{{ENTOLV3200, DETOLV3200, tolv3200Samples},
                                          {ENTOLV480, DETOLV480, lowRateSamples},
                                          {ENTOLV720, DETOLV480, lowRateSamples}}};

void showNothing(const char*) {}
void setNothing(std::int32_t) {}
const std::array<platform::user::ModuleExport, 3> kSilentProgress{{
    {progress::kShowProgress, reinterpret_cast<FARPROC>(&showNothing)},
    {progress::kShowProgressSetPos, reinterpret_cast<FARPROC>(&setNothing)},
    {progress::kCloseProgress, reinterpret_cast<FARPROC>(&showNothing)},
}};

// One folder per process for the conversions' files, removed when the process ends.
const tests::TempFolder& workFolder() {
    static const tests::TempFolder folder("codec_input");
    return folder;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush())
        std::abort();
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), {}};
}

// The decoded file is a 44-byte mono 16-bit WAV header at 8000 Hz whose sizes count the samples.
void checkDecodedWav(const Bytes& wav, std::size_t samples) {
    const auto word = [&](std::size_t at) {
        return common::loadLe32(std::span(wav).subspan(at, 4));
    };
    const std::size_t dataBytes = 2 * samples;
    if (wav.size() != kWavHeaderBytes + dataBytes || word(24) != kCodecRate ||
        word(40) != dataBytes || word(4) != 36 + dataBytes)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::user::setMessageBoxPresenter([](const platform::user::MessageBoxRequest& request) {
        return platform::user::defaultAnswer(request.type);
    });
    platform::user::registerModule(progress::kModuleName, kSilentProgress);
    workFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const Format& format = kFormats[data[0] % kFormats.size()];
    const std::filesystem::path& folder = workFolder().path();
    const std::string input = folder / "input.wav";
    const std::string recording = folder / "input.rec";
    const std::string decoded = folder / "decoded.wav";
    writeFile(input, data + 1, size - 1);

    std::size_t expectedFiles = 1;
    if (format.encode(input.c_str(), recording.c_str()) == 1) {
        const Bytes stream = readFile(recording);
        if (format.decode(recording.c_str(), decoded.c_str()) != 1 || readFile(recording) != stream)
            std::abort();
        checkDecodedWav(readFile(decoded), format.decodedSamples(stream));
        expectedFiles = 3;
    }
    if (!std::ranges::equal(readFile(input), std::span(data + 1, size - 1)))
        std::abort();
    // A failed conversion may leave its output; a temporary copy never stays.
    std::error_code ignored;
    const bool outputLeft = std::filesystem::exists(recording, ignored);
    const auto fileCount = static_cast<std::size_t>(std::distance(
        std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
    if (fileCount != expectedFiles + (expectedFiles == 1 && outputLeft ? 1 : 0))
        std::abort();
    for (const auto& path : {input, recording, decoded})
        std::filesystem::remove(path, ignored);
    return 0;
}
