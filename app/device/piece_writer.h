// Writes the pieces of a transfer into an AtomicFile on a thread of its own, so that the job can
// fetch the next piece from the player while the last one goes to the disk. Pieces are written
// whole and in the order they were queued.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "common/atomic_file.h"

namespace device {

class PieceWriter {
public:
    // Told the bytes written so far after each piece, on the thread that wrote it.
    using Written = std::function<void(std::uint64_t total)>;

    PieceWriter(common::AtomicFile& file, std::size_t pieceBytes, Written written = {});
    // Waits for the pieces already queued.
    ~PieceWriter();
    PieceWriter(const PieceWriter&) = delete;
    PieceWriter& operator=(const PieceWriter&) = delete;

    // A buffer of pieceBytes for the next piece; waits while every buffer is queued.
    std::span<std::uint8_t> nextBuffer();
    // Queues the first bytes of the buffer that nextBuffer() gave (written at once when no thread
    // could be started).
    void queue(std::size_t bytes);
    // False once a write has failed: every piece queued after it is dropped.
    bool good() const;
    // Waits until every queued piece is written; false when one of them failed.
    bool finish();

private:
    struct Piece {
        std::size_t buffer;
        std::size_t bytes;
    };

    void writeQueued();
    // Writes one piece; false when the write failed.
    bool write(std::span<const std::uint8_t> piece);

    // 1 MiB of pieces: the reader runs on while a write waits for the disk.
    static constexpr std::size_t kBuffers = 16;

    common::AtomicFile& file_;
    Written written_;
    std::uint64_t total_ = 0;  // touched only by the thread that writes
    std::vector<std::vector<std::uint8_t>> buffers_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> free_;
    std::deque<Piece> queued_;
    std::size_t filling_ = 0;
    bool failed_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace device
