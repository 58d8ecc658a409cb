// Where the tests find the source tree and the build tree.
#pragma once

#include <filesystem>

namespace tests {

// The folders are compiled into one small file, so every other test object is the same
// whichever folder the tree was cloned into, and the compiler cache serves it there too.
const std::filesystem::path& sourceDir();
const std::filesystem::path& binaryDir();

}  // namespace tests
