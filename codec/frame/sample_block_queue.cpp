/*
 * Implements a ring of fixed-size blocks shared by one producer and one consumer. The mutex guards
 * first_, full_ and the flags. Samples are copied outside the lock, because the block being filled
 * lies just past the full_ blocks counted from first_, and the block being read is first_, so each
 * side works in a slot the other leaves alone. Every change to the shared counts notifies
 * changed_, which both sides wait on.
 */
#include "codec/frame/sample_block_queue.h"

#include <algorithm>

namespace transform {

SampleBlockQueue::SampleBlockQueue(std::size_t blocks, std::size_t blockSamples) : blocks_(blocks) {
    for (Block& block : blocks_)
        block.samples.resize(blockSamples);
}

void SampleBlockQueue::commitFilling() {
    blocks_[fillingBlock_].size = filling_;
    ++full_;
    haveFillingBlock_ = false;
    filling_ = 0;
    changed_.notify_all();
}

bool SampleBlockQueue::Write(std::span<const std::uint16_t> samples) {
    while (!samples.empty()) {
        if (!haveFillingBlock_) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return cancelled_ || full_ < blocks_.size(); });
            if (cancelled_)
                return false;
            // With 8 blocks, first_ 6 and full_ 3, the block to fill is (6 + 3) % 8 = 1.
            fillingBlock_ = (first_ + full_) % blocks_.size();
            haveFillingBlock_ = true;
        }
        std::vector<std::uint16_t>& block = blocks_[fillingBlock_].samples;
        const std::size_t count = std::min(samples.size(), block.size() - filling_);
        std::copy_n(samples.begin(), count, block.begin() + static_cast<std::ptrdiff_t>(filling_));
        filling_ += count;
        samples = samples.subspan(count);
        if (filling_ == block.size()) {
            const std::lock_guard lock(mutex_);
            commitFilling();
        }
    }
    const std::lock_guard lock(mutex_);
    // Reports a Cancel that arrived while the last samples were being copied without waiting.
    return !cancelled_;
}

void SampleBlockQueue::Close() {
    const std::lock_guard lock(mutex_);
    // A partly filled block is handed over with its actual size, so Read takes only that many
    // samples from it.
    if (haveFillingBlock_ && filling_ > 0)
        commitFilling();
    closed_ = true;
    changed_.notify_all();
}

std::size_t SampleBlockQueue::Read(std::span<std::uint16_t> samples) {
    std::size_t got = 0;
    while (got < samples.size()) {
        std::size_t size = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return full_ > 0 || closed_ || cancelled_; });
            // A closed queue still yields its remaining full blocks; reading stops short only when
            // none are left or on cancel.
            if (full_ == 0 || cancelled_)
                break;
            size = blocks_[first_].size;
        }
        const std::vector<std::uint16_t>& block = blocks_[first_].samples;
        const std::size_t count = std::min(samples.size() - got, size - reading_);
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(reading_), count,
                    samples.begin() + static_cast<std::ptrdiff_t>(got));
        reading_ += count;
        got += count;
        if (reading_ == size) {
            const std::lock_guard lock(mutex_);
            first_ = (first_ + 1) % blocks_.size();
            --full_;
            reading_ = 0;
            changed_.notify_all();
        }
    }
    return got;
}

void SampleBlockQueue::Cancel() {
    const std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

}  // namespace transform
