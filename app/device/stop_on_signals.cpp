#include "app/device/stop_on_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace device {

namespace {

constexpr std::array<int, 3> kStopSignals{SIGINT, SIGTERM, SIGHUP};

// The handler's whole state: what it may touch is lock-free and async-signal-safe.
std::atomic<int> receivedSignal{0};
std::atomic<int> wakeWriter{-1};
std::array<struct sigaction, kStopSignals.size()> previousActions{};
std::array<int, 2> wakePipe{-1, -1};

void noteSignal(int signal) {
    const int savedErrno = errno;
    int none = 0;
    receivedSignal.compare_exchange_strong(none, signal);
    const char byte = 1;
    [[maybe_unused]] const ssize_t wrote = ::write(wakeWriter.load(), &byte, 1);
    errno = savedErrno;
}

}  // namespace

StopOnSignals::StopOnSignals(CancellationToken& token) : token_(token) {
    receivedSignal = 0;
    // Without the pipe no watcher runs: received() still tells of a signal.
    if (::pipe2(wakePipe.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeWriter = wakePipe[1];
        watcher_ = std::thread([this] { watch(); });
    }
    struct sigaction action {};
    action.sa_handler = noteSignal;
    // Interrupted system calls go on: the work ends by its own checks, not by a failed read.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        ::sigaction(kStopSignals[i], &action, &previousActions[i]);
}

StopOnSignals::~StopOnSignals() {
    // Once the work is done a signal stops nothing: it must not end the process as if it had.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool done = token_.finished();
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        ::sigaction(kStopSignals[i], done ? &ignore : &previousActions[i], nullptr);
    // The pipe's closing end wakes the watcher for good.
    if (!watcher_.joinable())
        return;
    wakeWriter = -1;
    ::close(wakePipe[1]);
    watcher_.join();
    ::close(wakePipe[0]);
    wakePipe = {-1, -1};
}

int StopOnSignals::received() {
    return receivedSignal.load();
}

void StopOnSignals::watch() {
    for (;;) {
        pollfd reader{wakePipe[0], POLLIN, 0};
        if (::poll(&reader, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        std::array<char, 16> bytes{};
        const ssize_t got = ::read(wakePipe[0], bytes.data(), bytes.size());
        if (got > 0 && receivedSignal.load() != 0)
            token_.requestStop(receivedSignal.load());
        if (got == 0 || (reader.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
            return;
    }
}

}  // namespace device
