// The main of a test program that needs the usbdevfs bed: outside one, it runs itself again under
// tests/support/in-usbdevfs-bed.sh; inside, it runs the tests.
#include <gtest/gtest.h>

#include "tests/support/usbdevfs_bed.h"

int main(int argc, char** argv) {
    tavro_test::enterUsbdevfsBed(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
