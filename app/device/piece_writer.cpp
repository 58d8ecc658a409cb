/*
 * Moves pieces from the reader to the disk through a fixed pool of buffers. nextBuffer() takes a
 * free buffer, queue() hands it to the writer thread, and writeQueued() writes it and returns it
 * to the free list. One mutex and one condition variable guard both lists, so the reader waits
 * while all buffers are queued and the writer sleeps while none are.
 */
#include "app/device/piece_writer.h"

#include <system_error>
#include <utility>

namespace device {

PieceWriter::PieceWriter(common::AtomicFile& file, std::size_t pieceBytes, Written written)
    : file_(file),
      written_(std::move(written)),
      buffers_(kBuffers, std::vector<std::uint8_t>(pieceBytes)) {
    for (std::size_t index = 0; index < kBuffers; ++index)
        free_.push_back(index);
    try {
        // If starting the thread throws, thread_ stays unjoinable, which queue() reads as the sign
        // to write inline.
        thread_ = std::thread([this] { writeQueued(); });
    } catch (const std::system_error&) {
        // queue() writes on the caller's thread.
    }
}

PieceWriter::~PieceWriter() {
    finish();
}

std::span<std::uint8_t> PieceWriter::nextBuffer() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    filling_ = free_.front();
    free_.pop_front();
    return buffers_[filling_];
}

void PieceWriter::queue(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
        // After a failure the piece is dropped, but the buffer still goes back to free_, so
        // nextBuffer() never waits for it.
        if (!failed_)
            failed_ = !write(std::span(buffers_[filling_]).first(bytes));
        free_.push_back(filling_);
        return;
    }
    queued_.push_back({filling_, bytes});
    lock.unlock();
    changed_.notify_all();
}

bool PieceWriter::good() const {
    std::lock_guard lock(mutex_);
    return !failed_;
}

bool PieceWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    return !failed_;
}

void PieceWriter::writeQueued() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
        // A stop returns only once the queue is empty, so every piece queued before finish() is
        // still written.
        if (queued_.empty())
            return;
        const Piece piece = queued_.front();
        queued_.pop_front();
        if (!failed_) {
            // The lock is released for the write, so the reader can fill and queue other buffers
            // meanwhile. failed_ is read and set only under the lock.
            lock.unlock();
            const bool written = write(std::span(buffers_[piece.buffer]).first(piece.bytes));
            lock.lock();
            failed_ = !written;
        }
        free_.push_back(piece.buffer);
        changed_.notify_all();
    }
}

bool PieceWriter::write(std::span<const std::uint8_t> piece) {
    if (!file_.write(piece))
        return false;
    total_ += piece.size();
    if (written_)
        written_(total_);
    return true;
}

}  // namespace device
