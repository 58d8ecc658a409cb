// A temporary machine with the real driver and an emulated player, and the built tavroctl run on
// it as a user runs it; the player's media are read back with mtools.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/player/player_harness.h"

namespace tavroctl::test {

namespace fs = std::filesystem;
using player::test::patternBytes;
using player::test::quoted;
using player::test::readFileBytes;
using player::test::runTool;
using player::test::writeFileBytes;

// A word of a shell command line (std::quoted would otherwise be found for a string).
inline std::string quoted(const std::string& text) {
    return player::test::quoted(fs::path(text));
}

class TavroctlDevice : public ::testing::Test {
protected:
    using ToolResult = player::test::ToolResult;

    void SetUp() override {
        fs::create_directories(machine_.root() / "windows" / "inf");
        fs::copy_file(fs::path(TAVRO_SOURCE_DIR) / "driver" / "Velloc.inf",
                      machine_.root() / "windows" / "inf" / "Velloc.inf");
        folder_ = machine_.attach("p1", 4);
        pc_ = machine_.root() / "pc";
        fs::create_directories(pc_);
    }
    std::string command(const std::string& arguments) const {
        return "TAVRO_SYSTEM_ROOT=" + quoted(machine_.root()) + " " +
               quoted(fs::path(TAVRO_BINARY_DIR) / "bin" / "tavroctl") + " " + arguments;
    }
    // stdout and stderr together.
    ToolResult run(const std::string& arguments) const { return runTool(command(arguments)); }
    ToolResult stdoutOf(const std::string& arguments) const {
        return capture(command(arguments) + " 2>/dev/null");
    }
    ToolResult stderrOf(const std::string& arguments) const {
        return capture(command(arguments) + " 2>&1 >/dev/null");
    }
    // The output of a shell command line as it redirects it.
    static ToolResult capture(const std::string& commandLine) {
        FILE* pipe = ::popen(commandLine.c_str(), "r");
        if (pipe == nullptr)
            return {-1, "popen failed"};
        std::string output;
        std::array<char, 4096> chunk{};
        while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
            output.append(chunk.data(), n);
        const int status = ::pclose(pipe);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
    }
    std::string onFlash() const {
        return runTool("mdir -b -i " + quoted(folder_ / "flash.img") + " ::").output;
    }
    fs::path pcFile(const std::string& name, std::size_t size, unsigned seed) const {
        writeFileBytes(pc_ / name, patternBytes(size, seed));
        return pc_ / name;
    }
    // The bytes of a file on the flash, read with mtools.
    std::vector<std::uint8_t> onFlash(const std::string& name) const {
        const fs::path copy = machine_.root() / "copied";
        fs::remove(copy);
        const auto copied = runTool("mcopy -n -i " + quoted(folder_ / "flash.img") + " " +
                                    quoted("::" + name) + " " + quoted(copy));
        EXPECT_EQ(copied.status, 0) << copied.output;
        return fs::exists(copy) ? readFileBytes(copy) : std::vector<std::uint8_t>{};
    }
    // The rows of "tavroctl list" as name and size text, in listed order.
    std::vector<std::pair<std::string, std::string>> listed(const std::string& medium = "flash") {
        const auto result = stdoutOf("list --medium " + medium);
        std::vector<std::pair<std::string, std::string>> rows;
        std::size_t at = result.output.find('\n');
        while (at != std::string::npos && at + 1 < result.output.size()) {
            const std::size_t end = result.output.find('\n', at + 1);
            const std::string line = result.output.substr(at + 1, end - at - 1);
            const auto first = line.find('\t');
            const auto second = line.find('\t', first + 1);
            const auto third = line.find('\t', second + 1);
            rows.emplace_back(line.substr(first + 1, second - first - 1), line.substr(third + 1));
            at = end;
        }
        return rows;
    }
    void expectCleanFlash() const {
        const auto check = player::test::checkImage(folder_ / "flash.img");
        EXPECT_EQ(check.status, 0) << check.output;
    }

    player::test::TempMachine machine_;
    fs::path folder_;
    fs::path pc_;
};

}  // namespace tavroctl::test
