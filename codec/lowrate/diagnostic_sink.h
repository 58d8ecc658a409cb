// Where the low-rate coder sends its diagnostic lines. The host decides whether anyone reads them;
// an empty sink drops them.
#pragma once

#include <functional>
#include <string_view>

namespace lowrate {

// Receives one diagnostic line, without its line end.
using DiagnosticSink = std::function<void(std::string_view line)>;

}  // namespace lowrate
