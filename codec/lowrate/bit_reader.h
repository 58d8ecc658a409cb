// Reads fields of up to 9 bits from a frame stored as 16-bit words, high byte first, most
// significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lowrate {

class BitReader {
public:
    // Starts at the frame's first word. Bytes beyond the span's end read as 0xFF, as a frame cut
    // short at the end of a file is decoded.
    explicit BitReader(std::span<const std::uint8_t> frameBytes);

    // The next `width` bits (0..9) as an unsigned value, the first bit taken the most significant.
    int read(int width);

private:
    void loadWord();

    std::span<const std::uint8_t> bytes_;
    std::size_t nextByte_ = 0;
    std::uint16_t word_ = 0;
    int used_ = 0;
};

}  // namespace lowrate
