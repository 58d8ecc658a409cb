// The encoder's frame loop.
#pragma once

#include "codec/lowrate/encoder_state.h"
#include "codec/lowrate/frame_packer.h"
#include "codec/lowrate/lowrate_jobs.h"

#include <functional>
#include <span>

namespace lowrate {

// Receives each frame's 18 bytes.
using FrameSink = std::function<void(std::span<const std::uint8_t> frame)>;

// Encodes the frame the input ring holds: analysis, searches, local decoding and packing.
FrameBytes encodeFrame(EncoderState& state);

// A whole job: resets `state` for `mode`, reads the first block, then encodes frames while whole
// blocks of input arrive, ticking once per frame with the frames done. Returns false when a tick
// asked to cancel; the frames written so far stay written.
bool encodeJob(EncoderState& state, Mode mode, const SampleReader& read, const FrameSink& write,
               const ProgressTick& tick);

}  // namespace lowrate
