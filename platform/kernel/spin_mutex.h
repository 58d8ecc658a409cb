// A lock for the kernel's own short critical sections: spins briefly before it yields, since
// the request thread and the host controller's thread contend for it many times per transfer.
#pragma once

#include <atomic>
#include <thread>

namespace platform::kernel {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

class SpinMutex {
public:
    void lock() {
        for (int spins = 0; locked_.exchange(true, std::memory_order_acquire); ++spins) {
            while (locked_.load(std::memory_order_relaxed)) {
                if (spins++ < spinsBeforeYield)
                    cpuRelax();
                else
                    std::this_thread::yield();
            }
        }
    }
    void unlock() { locked_.store(false, std::memory_order_release); }

private:
    static constexpr int spinsBeforeYield = 2000;
    std::atomic<bool> locked_{false};
};

}  // namespace platform::kernel
