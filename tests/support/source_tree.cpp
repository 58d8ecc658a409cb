/*
 * Hands out the compiled-in source and build folders, each made once on first use and kept.
 */
#include "tests/support/source_tree.h"

namespace tests {

const std::filesystem::path& sourceDir() {
    static const std::filesystem::path folder{TAVRO_SOURCE_DIR};
    return folder;
}

const std::filesystem::path& binaryDir() {
    static const std::filesystem::path folder{TAVRO_BINARY_DIR};
    return folder;
}

}  // namespace tests
