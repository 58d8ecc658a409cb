// The four jobs. Each runs on the job thread that the job runner starts, works on its JobState,
// shows its own error messages, and ends on every path by posting the completion message to the
// runner's window.
#pragma once

#include <array>
#include <cstdint>

#include "app/device/job_state.h"
#include "platform/user/win32_types.h"

namespace device {

inline constexpr UINT kJobCompleteMessage = WM_USER + 5;

// Player to PC: reads the file at the listed position into the PC file, decoding a recording
// into a WAV file when a conversion was asked for.
void uploadJob(JobState& state, HWND window);
// PC to player: sends the PC file (or the TOLV3200 recording encoded from a WAV file) as data
// sectors and a closing directory sector.
void downloadJob(JobState& state, HWND window);
// Deletes the file at deleteItem on the medium of the current tab; reads one status packet.
void deleteJob(JobState& state, HWND window);
// Formats the current medium, reading status packets until the player reports the end.
void formatJob(JobState& state, HWND window);

// Replaces the first 512 bytes of every recording that a download encoded. Its first byte has
// the upper nibble 0, so an upload's selector decodes the recording as TOLV3200; every byte pairs
// the smallest positive and negative codewords, so the block decodes to near silence.
inline constexpr std::uint8_t kRecordingHeaderByte = 0x0F;
constexpr std::array<std::uint8_t, 512> makeRecordingHeaderBlock() {
    std::array<std::uint8_t, 512> block{};
    block.fill(kRecordingHeaderByte);
    return block;
}
inline constexpr std::array<std::uint8_t, 512> kRecordingHeaderBlock = makeRecordingHeaderBlock();

// The 512-byte directory sector that closes a write: the new file's entry built from its PC
// file name and size.
std::array<std::uint8_t, 512> directorySectorFor(const std::string& fileName, std::uint32_t size);

// The decoder that the first byte of a received recording selects; nothing when that byte
// begins neither a TOLV3200 nor a low-rate stream.
const char* decoderFor(std::uint8_t selector);

}  // namespace device
