#include "platform/gdi/global_memory.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "platform/gdi/gdi_state.h"
#include "platform/user/messages.h"

namespace platform::gdi {
namespace {

// Blocks larger than this are refused as the memory of a 32-bit process would refuse them.
constexpr SIZE_T kMaxBlockBytes = SIZE_T{1} << 30;

struct BlockTable {
    std::mutex mutex;
    std::unordered_set<void*> live;
};

BlockTable& blocks() {
    static BlockTable instance;
    return instance;
}

}  // namespace

std::size_t liveGlobalBlockCount() {
    std::lock_guard lock(blocks().mutex);
    return blocks().live.size();
}

}  // namespace platform::gdi

using namespace platform::gdi;

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if ((flags & ~GMEM_ZEROINIT) != GMEM_FIXED || bytes > kMaxBlockBytes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (injectedFailure(FailingCall::GlobalAlloc)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A zero-byte request still yields a distinct block, as a fixed allocation does.
    const SIZE_T size = bytes == 0 ? 1 : bytes;
    void* block = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(size, 1) : std::malloc(size);
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard lock(blocks().mutex);
    blocks().live.insert(block);
    return block;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
    {
        std::lock_guard lock(blocks().mutex);
        if (blocks().live.erase(memory) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return memory;
        }
    }
    std::free(memory);
    return nullptr;
}
