// Takes a fuzz input apart into the numbers and byte runs a harness decodes its operations from.
// Past the end of the input every number reads as 0 and every run is empty, so any input is a
// complete program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzz {

class InputReader {
public:
    explicit InputReader(std::span<const std::uint8_t> input) : input_(input) {}

    bool empty() const { return input_.empty(); }
    std::size_t remaining() const { return input_.size(); }

    std::uint8_t byte() {
        if (input_.empty())
            return 0;
        const std::uint8_t b = input_.front();
        input_ = input_.subspan(1);
        return b;
    }
    std::uint16_t u16() {
        const std::uint8_t low = byte();
        return static_cast<std::uint16_t>(low | byte() << 8);
    }
    std::uint32_t u32() {
        const std::uint16_t low = u16();
        return low | static_cast<std::uint32_t>(u16()) << 16;
    }
    // Up to count bytes, fewer at the end of the input.
    std::span<const std::uint8_t> bytes(std::size_t count) {
        const std::size_t n = std::min(count, input_.size());
        const auto run = input_.first(n);
        input_ = input_.subspan(n);
        return run;
    }

private:
    std::span<const std::uint8_t> input_;
};

}  // namespace fuzz
