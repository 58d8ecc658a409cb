/*
 * Appends a line feed to each line before handing it to the platform's debug output.
 */
#include "codec/frame/diagnostic_log.h"

#include <string>

#include "platform/user/debug_output.h"

namespace transform {

void WriteDiagnosticLine(std::string_view line) {
    OutputDebugStringA((std::string(line) + "\n").c_str());
}

}  // namespace transform
