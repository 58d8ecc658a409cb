// Helpers of the codec frame tests: a scratch folder, input files built byte by byte, and the
// command-line readers (sox) that check what the library writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace transform::testing {

// A fresh folder, removed with everything in it when the object goes.
class ScratchDir {
public:
    std::string path(const std::string& name) const { return (root() / name).string(); }
    const std::filesystem::path& root() const { return folder_.path(); }
    // Names of the files in the folder, sorted.
    std::vector<std::string> files() const;

private:
    tests::TempFolder folder_{"frame-test"};
};

using Bytes = std::vector<std::uint8_t>;

// Little-endian byte building.
void put16(Bytes& bytes, std::uint32_t value);
void put32(Bytes& bytes, std::uint32_t value);
void putText(Bytes& bytes, const std::string& text);

struct WavLayout {
    std::uint16_t formatTag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 8000;
    std::uint16_t bits = 16;
    std::uint32_t fmtLength = 16;         // 18 adds two extra bytes of format data
    bool listChunkBeforeData = false;     // a "LIST" chunk between "fmt " and "data"
    std::int64_t declaredDataBytes = -1;  // -1: the real length
};

// A WAV file of 16-bit (bits > 8) or 8-bit interleaved sample values.
Bytes makeWav(const WavLayout& layout, const std::vector<std::int16_t>& values);

struct SpeechLayout {
    std::string name = "QUENDRA SPEECH";  // written into the 16-byte name field, NUL padded
    std::vector<std::uint8_t> legacyId;   // when not empty, replaces the name field's first bytes
    std::uint16_t formatCode = 0;
    std::uint16_t sampleWidth = 16;
    std::uint16_t rateIndex = 12;
    std::uint8_t rateFromDividers = 0;
    std::uint8_t dividerA = 0;
    std::uint8_t dividerB = 0;
};

// A speech file: the 48-byte header, then the given data bytes.
Bytes makeSpeechFile(const SpeechLayout& layout, const Bytes& data);

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);

// Runs a shell command (tests::runCommand); returns its standard output (trailing whitespace
// removed) and exit code.
struct CommandResult {
    std::string output;
    int exitCode;
};
CommandResult runCommand(const std::string& command);

// The samples of a WAV file as sox reads them (raw signed 16-bit), and sox's view of its header.
std::vector<std::int16_t> soxSamples(const std::string& wavPath);
struct SoxInfo {
    int rate;
    int channels;
    int bits;
    long samples;
};
SoxInfo soxInfo(const std::string& wavPath);

// Names the cases of a parameterised test by their name field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& testCase) const {
        return testCase.param.name;
    }
};

// 64-bit FNV-1a of a file's bytes, as 16 hex digits: small, fixed, and spreads a one-bit change
// over the whole digest, so that a test can pin a long output in one line.
std::string digestOf(const Bytes& bytes);

// A tone of the given frequency and amplitude, n samples at rate.
std::vector<std::int16_t> tone(double frequency, double amplitude, std::size_t n, double rate);

}  // namespace transform::testing
