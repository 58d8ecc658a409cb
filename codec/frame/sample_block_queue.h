// A bounded queue of samples between one producing and one consuming thread, in fixed blocks:
// the producer waits while every block is full, the consumer while none is, so the memory it
// takes does not grow with what passes through it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace transform {

class SampleBlockQueue {
public:
    SampleBlockQueue(std::size_t blocks, std::size_t blockSamples);

    // Producer: copies the samples in, waiting for free blocks. False once the consumer has
    // cancelled; the samples are then dropped.
    bool Write(std::span<const std::uint16_t> samples);
    // Producer: the samples written so far are all there will be.
    void Close();

    // Consumer: fills samples, waiting for the producer; fewer only when the producer has closed
    // the queue and no more are left.
    std::size_t Read(std::span<std::uint16_t> samples);
    // Consumer: reads no more; a waiting or later Write returns false.
    void Cancel();

private:
    struct Block {
        std::vector<std::uint16_t> samples;
        std::size_t size = 0;
    };

    // Producer side, under the lock: hands the block being filled to the consumer.
    void commitFilling();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Block> blocks_;
    std::size_t first_ = 0;  // the oldest full block (the consumer's)
    std::size_t full_ = 0;   // full blocks, from first_ on
    bool closed_ = false;
    bool cancelled_ = false;
    // Owned by one side each: the producer fills the block fillingBlock_ (beyond the full ones)
    // up to filling_; the consumer has read the block at first_ up to reading_.
    bool haveFillingBlock_ = false;
    std::size_t fillingBlock_ = 0;
    std::size_t filling_ = 0;
    std::size_t reading_ = 0;
};

}  // namespace transform
