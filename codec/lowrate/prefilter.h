// DC removal at the encoder's input: a first-order high-pass with its pole at 32512/32768 and a
// gain of one half, turning biased samples (signed value + 32768) into signed ones.
#pragma once

#include "codec/lowrate/basic_ops.h"

#include <cstdint>
#include <span>

namespace lowrate {

// The biased value of silence (signed 0).
inline constexpr std::uint16_t kBiasedSilence = 0x8000;

struct PrefilterState {
    Word16 previousInput = 0;
    Word32 previousOutput = 0;
};

// Filters in.size() biased samples into out (at least as long); the state runs on across calls.
void prefilter(PrefilterState& state, std::span<const std::uint16_t> in, std::span<Word16> out);

}  // namespace lowrate
