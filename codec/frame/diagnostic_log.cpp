#include "codec/frame/diagnostic_log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace transform {
namespace {

void writeToStderr(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

struct SinkSlot {
    std::mutex mutex;
    DiagnosticSink sink = writeToStderr;
};

SinkSlot& slot() {
    static SinkSlot instance;
    return instance;
}

}  // namespace

void WriteDiagnosticLine(std::string_view line) {
    DiagnosticSink sink;
    {
        std::lock_guard lock(slot().mutex);
        sink = slot().sink;
    }
    if (sink)
        sink(line);
}

DiagnosticSink SetDiagnosticSink(DiagnosticSink sink) {
    std::lock_guard lock(slot().mutex);
    return std::exchange(slot().sink, std::move(sink));
}

void RestoreDefaultDiagnosticSink() {
    SetDiagnosticSink(writeToStderr);
}

}  // namespace transform
