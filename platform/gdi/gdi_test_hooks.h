// Hooks for tests: failures injected into single calls, and counts of what is still allocated.
#pragma once

#include <cstddef>

namespace platform::gdi {

enum class FailingCall {
    CreateCompatibleBitmap,
    SelectObject,
    GetObject,
    GlobalAlloc,
    GetDIBits,
};

// Makes one call of the given kind fail, after `passing` calls of that kind have succeeded, for
// as long as the object lives.
class ScopedCallFailure {
public:
    explicit ScopedCallFailure(FailingCall call, int passing = 0);
    ~ScopedCallFailure();
    ScopedCallFailure(const ScopedCallFailure&) = delete;
    ScopedCallFailure& operator=(const ScopedCallFailure&) = delete;

private:
    FailingCall call_;
};

// Contexts and bitmaps created and not yet deleted or released (stock objects not counted).
std::size_t liveGdiObjectCount();
std::size_t liveGlobalBlockCount();

}  // namespace platform::gdi
