// The work loops of the low-rate coder (TOLV480 and TOLV720) as the conversion jobs of the codec
// library run them. They know nothing of files' names, messages or the progress component: the job
// flow owns those and hands each loop its streams and a progress tick.
#pragma once

#include "codec/lowrate/diagnostic_sink.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>

namespace lowrate {

// Called after each work unit with the units done so far; false means the user cancelled.
using ProgressTick = std::function<bool(std::int32_t done)>;

// Reads up to samples.size() biased samples (signed value + 32768) at 8000 Hz; returns how many
// were read, 0 at the end of the input.
using SampleReader = std::function<std::size_t(std::span<std::uint16_t> samples)>;

enum class Mode { tolv480, tolv720 };

// Decodes the whole TOLV480/TOLV720 stream `in` into 16-bit little-endian samples written to `out`
// at its current position, each shifted left by gainShift. Ticks once per frame with the input
// bytes consumed. Diagnostic lines go to `diagnostic`. Returns false when a tick asked to cancel.
bool decodeStream(std::FILE* in, std::FILE* out, int gainShift, const ProgressTick& tick,
                  const DiagnosticSink& diagnostic = {});

// Encodes every sample that `read` yields into frames of `mode` written to `out`. Ticks once per
// frame with the frames written so far (a job of n input samples runs n / (4 x sub-frame length)
// frames). Diagnostic lines go to `diagnostic`. Returns false when a tick asked to cancel.
bool encodeStream(const SampleReader& read, std::FILE* out, Mode mode, const ProgressTick& tick,
                  const DiagnosticSink& diagnostic = {});

}  // namespace lowrate
