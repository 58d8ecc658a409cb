// The verifier's record of violations: every test checks that it stays empty.
#pragma once

#include <string>
#include <vector>

namespace platform::kernel {

std::vector<std::string> verifierViolations();
void clearVerifierViolations();
void reportViolation(std::string what);

}  // namespace platform::kernel
