// Builds TOLV480/TOLV720 frames bit by bit for the decoder's tests: every field is written most
// significant bit first at the next bit of an 18-byte frame.
#pragma once

#include "codec/lowrate/tables.h"
#include "codec/lowrate/tolv_frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace lowrate::test {

using FrameBytes = std::array<std::uint8_t, kFrameBytes>;

// Writes fields most significant bit first; bit k of the frame lands in byte k / 8 at bit 7 − k %
// 8, so the first bit written is the top bit of byte 0.
class BitPacker {
public:
    void put(unsigned value, int width) {
        // Width 32 skips the range check because shifting 1u by 32 is undefined; a negative width
        // is rejected.
        if (width < 0 || (width < 32 && value >= (1u << width))) {
            throw std::invalid_argument("field value does not fit its width");
        }
        for (int b = width - 1; b >= 0; --b) {
            // A field that would run past 144 bits throws instead of writing beyond the array.
            if (bit_ >= 8 * bytes_.size()) {
                throw std::out_of_range("frame overfull");
            }
            const unsigned bitValue = (value >> b) & 1u;
            // ORing is enough because the bytes start at zero and each bit position is written
            // only once.
            bytes_[bit_ / 8] =
                static_cast<std::uint8_t>(bytes_[bit_ / 8] | (bitValue << (7 - bit_ % 8)));
            ++bit_;
        }
    }
    std::size_t bitsWritten() const { return bit_; }
    const FrameBytes& bytes() const { return bytes_; }

private:
    FrameBytes bytes_{};
    std::size_t bit_ = 0;
};

// The fields of one sub-frame as they are written, with the pulse pair as its code.
struct RawSubframe {
    unsigned lagCode = 0;
    unsigned pitchGainIndex = 0;
    unsigned track = 0;
    unsigned pairCode = 0;
    unsigned sign1 = 0;
    unsigned sign2 = 0;
    unsigned fixedGainIndex = 0;
};

struct RawFrame {
    unsigned mode = 1;
    std::array<unsigned, kLspOrder> lspIndices{};
    std::array<RawSubframe, kSubframesPerFrame> subframes{};
};

// Layout: 2 mode bits, the LSP indices at their LspBits widths, then per sub-frame a lag code of 8
// bits (even) or 4 bits (odd, a delta), then 4, 1, 9, 1, 1 and 5 bits; 29 + 25 + 29 + 25 = 108, so
// the LSP widths must sum to 34 to fill 144.
inline FrameBytes packFrame(const RawFrame& frame) {
    BitPacker packer;
    packer.put(frame.mode, 2);
    for (std::size_t k = 0; k < kLspOrder; ++k) {
        packer.put(frame.lspIndices[k], LspBits[k]);
    }
    for (std::size_t s = 0; s < kSubframesPerFrame; ++s) {
        const RawSubframe& p = frame.subframes[s];
        packer.put(p.lagCode, s % 2 == 0 ? 8 : 4);
        packer.put(p.pitchGainIndex, 4);
        packer.put(p.track, 1);
        packer.put(p.pairCode, 9);
        packer.put(p.sign1, 1);
        packer.put(p.sign2, 1);
        packer.put(p.fixedGainIndex, 5);
    }
    if (packer.bitsWritten() != 8 * kFrameBytes) {
        throw std::logic_error("frame layout does not fill 144 bits");
    }
    return packer.bytes();
}

// A plausible frame: ordered LSP indices, mid-range lags and gains.
inline RawFrame typicalFrame(unsigned mode) {
    RawFrame f;
    f.mode = mode;
    f.lspIndices = {2, 5, 6, 6, 7, 3, 3, 3, 3, 3};
    f.subframes[0] = {60, 9, 0, 100, 0, 1, 14};
    // The odd sub-frames' lag codes 9 and 6 are deltas: index = previous + code − 8 gives 61 after
    // 60 and 198 after 200.
    f.subframes[1] = {9, 8, 1, 7, 1, 0, 12};
    f.subframes[2] = {200, 11, 1, 300, 0, 0, 16};
    f.subframes[3] = {6, 10, 0, 29, 1, 1, 13};
    return f;
}

// Frames are placed back to back in the order given, forming a stream of several frames.
inline std::vector<std::uint8_t> concat(std::initializer_list<FrameBytes> frames) {
    std::vector<std::uint8_t> out;
    for (const auto& f : frames) {
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

}  // namespace lowrate::test
