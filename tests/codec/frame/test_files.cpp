/*
 * Builds test inputs byte by byte and reads back what the library wrote. The little-endian writers
 * feed makeWav and makeSpeechFile, and writeFile puts their bytes on disk. readFile, digestOf and
 * the sox wrappers then inspect the results. runCommand trims trailing whitespace from every
 * command's output, so blank output becomes empty, which soxInfo turns into -1. writeFile and
 * readFile do not check their streams, so an unreadable file reads as empty.
 */
#include "tests/codec/frame/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "tests/support/command.h"

namespace transform::testing {

std::vector<std::string> ScratchDir::files() const {
    std::vector<std::string> names;
    // directory_iterator does not recurse and gives no fixed order, hence the sort below.
    for (const auto& entry : std::filesystem::directory_iterator(root()))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

void put16(Bytes& bytes, std::uint32_t value) {
    // Low byte first; bits above 16 are dropped.
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(Bytes& bytes, std::uint32_t value) {
    // Low half first, so 0x12345678 is written as 78 56 34 12.
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}

void putText(Bytes& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

Bytes makeWav(const WavLayout& layout, const std::vector<std::int16_t>& values) {
    // The samples are built first because the data chunk's size, and the RIFF size around it,
    // depend on their byte count.
    Bytes data;
    for (const std::int16_t v : values) {
        // Any width above 8 writes two bytes per value, and frameBytes below counts two bytes as
        // well.
        if (layout.bits > 8)
            put16(data, static_cast<std::uint16_t>(v));
        else
            data.push_back(static_cast<std::uint8_t>(v));
    }
    Bytes body;
    putText(body, "WAVE");
    putText(body, "fmt ");
    put32(body, layout.fmtLength);
    put16(body, layout.formatTag);
    put16(body, layout.channels);
    put32(body, layout.rate);
    const std::uint32_t frameBytes = layout.channels * (layout.bits > 8 ? 2u : 1u);
    // Byte rate is rate times frame bytes, e.g. 44100 Hz stereo 16-bit gives 44100 × 4 = 176400.
    put32(body, layout.rate * frameBytes);
    put16(body, frameBytes);
    put16(body, layout.bits);
    // A fmtLength beyond the 16 bytes already written is padded with zeros, so 18 adds two.
    for (std::uint32_t extra = 16; extra < layout.fmtLength; ++extra)
        body.push_back(0);
    if (layout.listChunkBeforeData) {
        putText(body, "LIST");
        // 10 is the byte count of "INFOISFTab", the chunk's whole body.
        put32(body, 10);
        putText(body, "INFOISFTab");
    }
    putText(body, "data");
    // A non-negative declaredDataBytes is written as given, even when it differs from the bytes
    // that follow.
    put32(body, layout.declaredDataBytes >= 0 ? static_cast<std::uint32_t>(layout.declaredDataBytes)
                                              : static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    Bytes file;
    putText(file, "RIFF");
    // The RIFF size covers everything after the size field, starting with "WAVE".
    put32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes makeSpeechFile(const SpeechLayout& layout, const Bytes& data) {
    Bytes file;
    file.reserve(48 + data.size());
    // The header opens with these four fixed bytes; the 16-byte name field follows at offset 4.
    file.assign({0x00, 0xFF, 0x00, 0xFF});
    std::array<std::uint8_t, 16> name{};
    // Names longer than 16 bytes are cut; shorter ones stay NUL padded from the zero-initialised
    // array.
    std::copy_n(layout.name.begin(), std::min<std::size_t>(layout.name.size(), name.size()),
                name.begin());
    std::ranges::copy(layout.legacyId, name.begin());
    file.insert(file.end(), name.begin(), name.end());
    // The three 16-bit fields fill offsets 20 to 25; the resize below zero-fills up to offset 36.
    put16(file, layout.formatCode);
    put16(file, layout.sampleWidth);
    put16(file, layout.rateIndex);
    file.resize(36, 0);
    // These three bytes sit at offsets 36, 37 and 38; the header is then zero-filled to 48 bytes
    // before the data.
    file.push_back(layout.rateFromDividers);
    file.push_back(layout.dividerA);
    file.push_back(layout.dividerB);
    file.resize(48, 0);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so a missing file reads as an empty
    // Bytes.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

CommandResult runCommand(const std::string& command) {
    tests::CommandResult ran = tests::runCommand(command);
    CommandResult result{std::move(ran.output), ran.status};
    // Removing the trailing newline lets single-value output compare and parse directly.
    while (!result.output.empty() && std::isspace(static_cast<unsigned char>(result.output.back())))
        result.output.pop_back();
    return result;
}

std::vector<std::int16_t> soxSamples(const std::string& wavPath) {
    const std::string raw = wavPath + ".raw";
    // stderr is merged into the captured output, so a failing sox call prints its reason with the
    // failed expectation.
    const CommandResult converted =
        runCommand("sox '" + wavPath + "' -t raw -e signed-integer -b 16 -L '" + raw + "' 2>&1");
    EXPECT_EQ(converted.exitCode, 0) << converted.output;
    const Bytes bytes = readFile(raw);
    std::remove(raw.c_str());
    // An odd trailing byte is ignored; each pair is assembled low byte first.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

SoxInfo soxInfo(const std::string& wavPath) {
    const auto field = [&](const char* option) {
        const CommandResult result =
            runCommand("sox --i " + std::string(option) + " '" + wavPath + "'");
        EXPECT_EQ(result.exitCode, 0) << option << ": " << result.output;
        // Empty output becomes -1; std::stol throws on output that does not begin with a number.
        return std::stol(result.output.empty() ? "-1" : result.output);
    };
    return SoxInfo{static_cast<int>(field("-r")), static_cast<int>(field("-c")),
                   static_cast<int>(field("-b")), field("-s")};
}

std::string digestOf(const Bytes& bytes) {
    // 64-bit FNV-1a XORs each byte in and then multiplies; with no bytes, the result is this
    // starting value itself, cbf29ce484222325.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    char text[17];
    // 16 hex digits plus the terminating NUL fill the 17-char buffer exactly.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::vector<std::int16_t> tone(double frequency, double amplitude, std::size_t n, double rate) {
    std::vector<std::int16_t> samples(n);
    for (std::size_t i = 0; i < n; ++i)
        samples[i] = static_cast<std::int16_t>(std::lround(
            amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate)));
    return samples;
}

}  // namespace transform::testing
