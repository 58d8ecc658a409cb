// A temporary machine with the real driver and an emulated player, and the built tavroctl run on
// it as a user runs it; the player's media are read back with mtools.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/player/player_harness.h"
#include "tests/support/source_tree.h"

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
        fs::copy_file(tests::sourceDir() / "driver" / "Velloc.inf",
                      machine_.root() / "windows" / "inf" / "Velloc.inf");
        folder_ = machine_.attach("p1", 4);
        pc_ = machine_.root() / "pc";
        fs::create_directories(pc_);
    }
    std::string command(const std::string& arguments) const {
        return "TAVRO_SYSTEM_ROOT=" + quoted(machine_.root()) + " " +
               quoted(tests::binaryDir() / "bin" / "tavroctl") + " " + arguments;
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

    // Starts tavroctl in the background with stdout and stderr in output and temporary as its
    // temporary folder; a signal can then reach it in the middle of a job.
    pid_t startInBackground(const std::string& arguments, const fs::path& output,
                            const fs::path& temporary) const {
        const std::string line = "exec env TMPDIR=" + quoted(temporary) + " " + command(arguments) +
                                 " >" + quoted(output) + " 2>&1 </dev/null";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    // Puts content in the PC file big.mp3 (and, for an upload, on the player as the only file),
    // slows the bus, and starts in the background the transfer of it: upload of list position 1
    // into the PC folder, or download of the PC file.
    pid_t startSlowTransfer(const std::vector<std::uint8_t>& content, bool upload,
                            const fs::path& output, const fs::path& temporary) const {
        writeFileBytes(pc_ / "big.mp3", content);
        if (upload) {
            EXPECT_EQ(run("download " + quoted(pc_ / "big.mp3")).status, 0);
            fs::remove(pc_ / "big.mp3");
        }
        EXPECT_EQ(run("sim speed 300000").status, 0);
        return startInBackground(
            upload ? "upload 1 " + quoted(pc_) : "download " + quoted(pc_ / "big.mp3"), output,
            temporary);
    }
    // Whether the process has a file under folder open with bytes moved: a staged upload that
    // has grown, or a sent file of the given size read past its start but not to its end (the
    // measuring of its length stands at the end). Then the job is past its first piece.
    static bool movesBytesUnder(pid_t pid, const fs::path& folder, long long size) {
        const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(descriptors, error)) {
            const std::string target = fs::read_symlink(entry.path(), error).string();
            if (error || !target.starts_with(folder.string()))
                continue;
            struct stat status {};
            if (::stat(entry.path().c_str(), &status) == 0 && target.ends_with("(deleted)") &&
                status.st_size > 0)
                return true;
            std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                               entry.path().filename().string());
            std::string key;
            long long position = 0;
            if (info >> key >> position && key == "pos:" && position > 0 && position < size)
                return true;
        }
        return false;
    }
    // Waits for the condition or the end of the process; false when the process ended first.
    template <typename Condition>
    static bool waitWhileRunning(pid_t pid, Condition condition) {
        while (!condition()) {
            if (::waitpid(pid, nullptr, WNOHANG) != 0)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    // The exit status of a process started in the background; -1 when a signal ended it.
    static int finish(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The names in a folder, sorted.
    static std::vector<std::string> namesIn(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    player::test::TempMachine machine_;
    fs::path folder_;
    fs::path pc_;
};

}  // namespace tavroctl::test
