// Running a shell command line from a test and taking what it writes to stdout.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <string>

namespace tests {

struct CommandResult {
    int status = -1;  // the exit status; -1 when the command could not run or did not exit
    std::string output;
};

// Runs commandLine with /bin/sh; redirections in it apply (add " 2>&1" to take stderr too).
inline CommandResult runCommand(const std::string& commandLine) {
    CommandResult result;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr) {
        result.output = "cannot run: " + commandLine;
        return result;
    }
    std::array<char, 4096> chunk{};
    while (const std::size_t count = ::fread(chunk.data(), 1, chunk.size(), pipe))
        result.output.append(chunk.data(), count);
    const int status = ::pclose(pipe);
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A path in single quotes for the shell.
inline std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

}  // namespace tests
