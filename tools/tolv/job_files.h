// The files around one tolv conversion: the first bytes of an input, by which it is judged before
// anything else is done with it, and a seekable copy of an input that is a stream. (The output is
// a common::AtomicFile.)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/temporary_files.h"

namespace tolv {

// How many of an input's first bytes are read before it is judged.
inline constexpr std::size_t kHeadBytes = 64 * 1024;

// The most that is copied from an input that is no regular file (/dev/zero never ends).
inline constexpr std::uint64_t kMostCopiedBytes = std::uint64_t{1} << 30;

// An input that is no regular file (a pipe, a device): its first bytes are read when it opens,
// and the rest only when it is copied, so an input refused by its first bytes is never copied.
class StreamInput {
public:
    StreamInput() = default;
    ~StreamInput();
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // Opens path and reads up to kHeadBytes (fewer only at its end); false with errorText when
    // it cannot, or as soon as stopped() says so.
    bool open(const std::string& path, std::string& errorText,
              const std::function<bool()>& stopped);
    std::span<const std::uint8_t> head() const { return head_; }

    // Copies the first bytes and everything after them into a temporary file; nothing, with
    // errorText, at kMostCopiedBytes, when the temporary folder takes no file, or as soon as
    // stopped() says so.
    std::unique_ptr<common::TemporaryFile> copy(std::string& errorText,
                                                const std::function<bool()>& stopped);

private:
    // Reads into buffer until it is full or the input ends; the count read, or -1.
    long readFully(std::span<std::uint8_t> buffer, const std::function<bool()>& stopped);

    std::string path_;
    int descriptor_ = -1;
    std::vector<std::uint8_t> head_;
    bool ended_ = false;
};

// Up to kHeadBytes from the start of a regular file, and its length; empty when it cannot be read.
std::vector<std::uint8_t> FileHead(const std::string& path, std::uint64_t& length);

}  // namespace tolv
