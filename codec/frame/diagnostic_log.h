// The codec library's diagnostic log: remarks of the coders that are no user message (for
// example " unstable LSP !!!"). Lines go to the platform's debug output (stderr unless the host
// takes them).
#pragma once

#include <string_view>

namespace transform {

// Writes one line, without its line feed, to stderr.
void WriteDiagnosticLine(std::string_view line);

}  // namespace transform
