// Runs decodeStream over bytes held in memory, through real temporary files.
#pragma once

#include "codec/lowrate/lowrate_jobs.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace lowrate::test {

struct DecodeResult {
    bool completed = false;
    std::vector<std::int16_t> samples;
    std::vector<std::int32_t> ticks;
};

using FileCloser = decltype([](std::FILE* f) { std::fclose(f); });
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// The file is removed when it is closed, and the unique_ptr closes it.
inline UniqueFile temporaryFile() {
    UniqueFile file(std::tmpfile());
    if (!file) {
        throw std::runtime_error("cannot create a temporary file");
    }
    return file;
}

// Decodes `stream`; the tick asks to cancel once `cancelAfter` ticks have been seen (never when
// negative).
inline DecodeResult decodeBytes(const std::vector<std::uint8_t>& stream, int gainShift = 1,
                                int cancelAfter = -1, const DiagnosticSink& diagnostic = {}) {
    UniqueFile in = temporaryFile();
    UniqueFile out = temporaryFile();
    // An empty stream skips the write and leaves an empty input file.
    if (!stream.empty() &&
        std::fwrite(stream.data(), 1, stream.size(), in.get()) != stream.size()) {
        throw std::runtime_error("cannot write the input");
    }
    // decodeStream must read from the start of what was just written.
    std::rewind(in.get());
    DecodeResult result;
    const ProgressTick tick = [&](std::int32_t done) {
        result.ticks.push_back(done);
        // Returns false on the tick that brings the count to `cancelAfter`.
        return cancelAfter < 0 || static_cast<int>(result.ticks.size()) < cancelAfter;
    };
    result.completed = decodeStream(in.get(), out.get(), gainShift, tick, diagnostic);
    // Reads the output back as little-endian sample pairs; an odd trailing byte is ignored.
    std::rewind(out.get());
    std::uint8_t pair[2];
    while (std::fread(pair, 1, 2, out.get()) == 2) {
        result.samples.push_back(static_cast<std::int16_t>(pair[0] | (pair[1] << 8)));
    }
    return result;
}

}  // namespace lowrate::test
