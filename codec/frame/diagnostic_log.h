// The codec library's diagnostic log: remarks of the coders that are no user message (for
// example " unstable LSP !!!"). Lines go to stderr unless the host silences or redirects them.
#pragma once

#include <functional>
#include <string_view>

namespace transform {

// Receives one line, without its line feed.
using DiagnosticSink = std::function<void(std::string_view line)>;

// Writes one line to the installed sink.
void WriteDiagnosticLine(std::string_view line);

// Installs a sink for the whole process and returns the previous one. An empty sink silences
// the log; RestoreDefaultDiagnosticSink() brings back stderr.
DiagnosticSink SetDiagnosticSink(DiagnosticSink sink);
void RestoreDefaultDiagnosticSink();

}  // namespace transform
