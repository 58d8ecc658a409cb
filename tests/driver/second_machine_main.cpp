// A second program on the simulated machine: boots the machine of the system root given as its
// argument, prints how many players it finds, and holds them until its input ends.
#include <iostream>
#include <string>

#include "platform/kernel/machine.h"
#include "platform/user/setupapi.h"
#include "tests/driver/player_machine_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: second_machine SYSTEM_ROOT\n";
        return 2;
    }
    platform::kernel::bootMachineFrom(argv[1]);
    std::cout << (tavro_test::findInterfacePath().empty() ? 0 : 1) << std::endl;
    std::string line;
    std::getline(std::cin, line);
    platform::kernel::shutDownMachine();
    return 0;
}
