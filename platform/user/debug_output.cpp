/*
 * Keeps one process-wide sink behind a mutex. OutputDebugStringA copies the sink under the lock
 * and calls it after releasing the lock, so a sink may install another sink without deadlocking.
 */
#include "platform/user/debug_output.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace platform::user {
namespace {

struct SinkSlot {
    std::mutex mutex;
    DebugOutputSink sink;
};

SinkSlot& slot() {
    static SinkSlot instance;
    return instance;
}

}  // namespace

DebugOutputSink setDebugOutputSink(DebugOutputSink sink) {
    std::lock_guard lock(slot().mutex);
    return std::exchange(slot().sink, std::move(sink));
}

}  // namespace platform::user

void OutputDebugStringA(LPCSTR text) {
    using namespace platform::user;
    DebugOutputSink sink;
    {
        std::lock_guard lock(slot().mutex);
        sink = slot().sink;
    }
    // A null text is passed on as an empty string.
    const std::string_view shown = text ? text : "";
    if (sink)
        sink(shown);
    else
        std::fwrite(shown.data(), 1, shown.size(), stderr);
}
