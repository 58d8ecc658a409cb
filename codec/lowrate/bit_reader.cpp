/*
 * Unpacks bit fields from a byte span one big-endian 16-bit word at a time. The constructor loads
 * the first word. Each read takes its bits from that word and loads the next word when a field
 * crosses the word's end.
 */
#include "codec/lowrate/bit_reader.h"

namespace lowrate {

namespace {

constexpr int kWordBits = 16;
constexpr std::uint8_t kMissingByte = 0xFF;

constexpr unsigned lowBits(int width) {
    return (1u << width) - 1u;
}

}  // namespace

BitReader::BitReader(std::span<const std::uint8_t> frameBytes) : bytes_(frameBytes) {
    loadWord();
}

void BitReader::loadWord() {
    const auto byteAt = [this](std::size_t i) {
        return i < bytes_.size() ? bytes_[i] : kMissingByte;
    };
    // nextByte_ advances by two even past the span's end, so every later word reads as 0xFFFF.
    word_ = static_cast<std::uint16_t>((byteAt(nextByte_) << 8) | byteAt(nextByte_ + 1));
    nextByte_ += 2;
    used_ = 0;
}

int BitReader::read(int width) {
    // A field that ends exactly at bit 16 stays in this branch and leaves used_ at 16. The next
    // read then finds zero bits left here and takes all its bits from a new word.
    if (used_ + width <= kWordBits) {
        const unsigned value = (unsigned{word_} >> (kWordBits - used_ - width)) & lowBits(width);
        used_ += width;
        return static_cast<int>(value);
    }
    // Example: with used_ = 12 and width 7, the field takes the low 4 bits of this word and the
    // top 3 of the next, joined as high << 3 | low.
    const int fromThisWord = kWordBits - used_;
    const unsigned high = unsigned{word_} & lowBits(fromThisWord);
    const int fromNextWord = width - fromThisWord;
    loadWord();
    const unsigned low = unsigned{word_} >> (kWordBits - fromNextWord);
    used_ = fromNextWord;
    return static_cast<int>((high << fromNextWord) | low);
}

}  // namespace lowrate
