#include "codec/frame/diagnostic_log.h"

#include <cstdio>

namespace transform {

void WriteDiagnosticLine(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace transform
