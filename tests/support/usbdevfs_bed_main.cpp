// The main of a test program that needs the usbdevfs bed: outside one, it runs itself again under
// tests/support/in-usbdevfs-bed.sh; inside, it runs the tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    // The bed's library is preloaded in the bed; its folder appears only with the first bed.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr) {
        std::vector<char*> arguments{const_cast<char*>(TAVRO_USBDEVFS_BED_SCRIPT)};
        arguments.insert(arguments.end(), argv, argv + argc);
        arguments.push_back(nullptr);
        ::execv(arguments[0], arguments.data());
        std::perror(TAVRO_USBDEVFS_BED_SCRIPT);
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
