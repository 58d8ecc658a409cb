// A system root on which the player's driver is installed, as Drovane leaves it, and the
// verifier's findings about it: the set-up and the check that every test through the real
// driver shares.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/verifier_report.h"
#include "tests/support/source_tree.h"

namespace tests {

// Copies the driver's INF into the root's windows/inf folder (made when missing).
inline void installDriverInf(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    const fs::path infFolder = root / "windows" / "inf";
    fs::create_directories(infFolder);
    fs::copy_file(tests::sourceDir() / "driver" / "Velloc.inf", infFolder / "Velloc.inf",
                  fs::copy_options::overwrite_existing);
}

// What the verifier found since the last call; the record is cleared.
inline std::vector<std::string> takeVerifierViolations() {
    std::vector<std::string> violations = platform::kernel::verifierViolations();
    platform::kernel::clearVerifierViolations();
    return violations;
}

}  // namespace tests
