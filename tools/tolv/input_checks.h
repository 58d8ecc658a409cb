// What the first bytes of an input tell before it is converted: whether it can be audio for the
// encoder at all, and whether a WAV file holds as many samples as its header says.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tolv {

// The input starts with "RIFF".
bool StartsWithRiff(std::span<const std::uint8_t> head);

// The input starts as the encoder's inputs do: "RIFF" or the speech file's magic bytes.
bool StartsAsAudio(std::span<const std::uint8_t> head);

// How many bytes of its "data" chunk a WAV file of length bytes lacks, by the chunk's size in its
// header (head: the file's first bytes); nothing when it lacks none, or when the header tells no
// size (no data chunk among the first bytes, or the size 0xFFFFFFFF of a file written as a
// stream).
std::optional<std::uint64_t> MissingWavBytes(std::span<const std::uint8_t> head,
                                             std::uint64_t length);

}  // namespace tolv
