// tavroctl: the main program's jobs without a window, and the simulated machine's administration.
#include <array>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/machine/player_folders.h"
#include "tools/tavroctl/command_group.h"
#include "tools/tavroctl/options.h"
#include "tools/tavroctl/sim_commands.h"

namespace {

constexpr std::array kGroups{&tavroctl::kSimCommands};

void printUsage(std::ostream& out) {
    out << "usage:\n";
    for (const auto* group : kGroups)
        out << group->usage;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty() || arguments.front() == "--help" || arguments.front() == "help") {
        printUsage(arguments.empty() ? std::cerr : std::cout);
        return arguments.empty() ? tavroctl::kExitUsage : tavroctl::kExitOk;
    }
    for (const auto* group : kGroups) {
        if (group->name != arguments.front())
            continue;
        try {
            return group->run(std::span(arguments).subspan(1));
        } catch (const tavroctl::UsageError& error) {
            std::cerr << "tavroctl: " << error.what() << "\n" << group->usage;
            return tavroctl::kExitUsage;
        } catch (const std::exception& error) {
            std::cerr << "tavroctl: " << error.what() << "\n";
            return tavroctl::kExitFailure;
        }
    }
    std::cerr << "tavroctl: unknown command \"" << arguments.front() << "\"\n";
    printUsage(std::cerr);
    return tavroctl::kExitUsage;
}
