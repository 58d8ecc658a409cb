#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/usbdevfs_bed.h"

namespace tavro_test {

void enterUsbdevfsBed(int argc, char** argv) {
    // The bed's library is preloaded in the bed; its folder appears only with the first bed.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr)
        return;
    std::vector<char*> arguments{const_cast<char*>(TAVRO_USBDEVFS_BED_SCRIPT)};
    arguments.insert(arguments.end(), argv, argv + argc);
    arguments.push_back(nullptr);
    ::execv(arguments[0], arguments.data());
    std::perror(TAVRO_USBDEVFS_BED_SCRIPT);
    std::exit(1);
}

}  // namespace tavro_test
