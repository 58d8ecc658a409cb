// A program run on a pseudo-terminal of its own, as at a user's terminal: what it writes is read
// as it comes and keys are typed into it. A test waits for the text it needs to see, never for
// a time; the deadline only ends a test whose program hangs.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tests {

class TerminalSession {
public:
    // Starts arguments[0] (looked up in PATH) with the pseudo-terminal as its controlling
    // terminal and its stdin, stdout and stderr.
    explicit TerminalSession(const std::vector<std::string>& arguments) {
        child_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (child_ < 0)
            throw std::runtime_error("forkpty failed");
        if (child_ == 0) {
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~TerminalSession() {
        if (child_ > 0 && !reaped_) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Reads until text appears after the end of the last text waited for; false when the
    // program's terminal closed (or the deadline passed) first.
    bool waitFor(std::string_view text) {
        for (;;) {
            if (const auto found = output_.find(text, searchFrom_); found != std::string::npos) {
                searchFrom_ = found + text.size();
                return true;
            }
            if (!readSome())
                return false;
        }
    }

    // Types keys as the user would (Esc is "\x1b", Ctrl-C "\x03", Ctrl-Z "\x1a").
    void type(std::string_view keys) {
        for (std::size_t written = 0; written < keys.size();) {
            const ssize_t put = ::write(master_, keys.data() + written, keys.size() - written);
            if (put < 0 && errno != EINTR)
                return;
            written += put > 0 ? static_cast<std::size_t>(put) : 0;
        }
    }

    // Reads everything up to the terminal's close and returns the program's exit status
    // (128 + the signal's number when a signal ended it; -1 at the deadline).
    int finish() {
        while (readSome()) {
        }
        int status = 0;
        if (!reaped_ && ::waitpid(child_, &status, 0) == child_) {
            reaped_ = true;
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return exitStatus_;
    }

    const std::string& output() const { return output_; }

private:
    static constexpr std::chrono::seconds kHangDeadline{90};

    // Appends what the program wrote next; false at the terminal's close or the deadline.
    bool readSome() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            started_ + kHangDeadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{master_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0)
            return errno == EINTR;
        if (polled == 0)
            return false;
        std::array<char, 4096> chunk{};
        const ssize_t got = ::read(master_, chunk.data(), chunk.size());
        if (got < 0)
            return errno == EINTR;
        output_.append(chunk.data(), static_cast<std::size_t>(got));
        return got > 0;
    }

    int master_ = -1;
    pid_t child_ = -1;
    bool reaped_ = false;
    int exitStatus_ = -1;
    std::string output_;
    std::size_t searchFrom_ = 0;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace tests
