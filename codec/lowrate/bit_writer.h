// Writes fields most significant bit first into 16-bit words stored high byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lowrate {

class BitWriter {
public:
    explicit BitWriter(std::span<std::uint8_t> out) : out_(out) {}

    // Appends the low `width` bits of value (1..16 bits; the value must fit its width).
    void write(std::uint32_t value, int width) {
        if (held_ + width < 16) {
            accumulator_ = static_cast<std::uint16_t>((accumulator_ << width) | value);
            held_ += width;
            return;
        }
        const int taken = 16 - held_;
        const int rest = width - taken;
        accumulator_ = static_cast<std::uint16_t>((accumulator_ << taken) | (value >> rest));
        emit(static_cast<std::uint8_t>(accumulator_ >> 8));
        emit(static_cast<std::uint8_t>(accumulator_ & 0xFF));
        accumulator_ = static_cast<std::uint16_t>(value & ((1u << rest) - 1));
        held_ = rest;
    }

    // Bits written so far that do not yet complete a word.
    int heldBits() const { return held_; }
    std::size_t bytesWritten() const { return written_; }

private:
    void emit(std::uint8_t byte) {
        if (written_ < out_.size()) {
            out_[written_] = byte;
        }
        ++written_;
    }

    std::span<std::uint8_t> out_;
    std::size_t written_ = 0;
    std::uint16_t accumulator_ = 0;
    int held_ = 0;
};

}  // namespace lowrate
