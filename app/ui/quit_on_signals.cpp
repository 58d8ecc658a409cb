/*
 * Self-pipe signal handling. The constructor installs one handler for the three signals, which
 * writes the signal number as a byte to a nonblocking pipe. A socket notifier on the read end
 * calls quit on the GUI thread, and quit ends the event loop with 128 plus the first signal
 * received. The destructor restores the earlier handlers before it closes the pipe.
 */
#include "app/ui/quit_on_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace ui {
namespace {

// The pipe from the handler to the GUI thread; one instance a process.
std::array<int, 2> signalPipe{-1, -1};

void writeSignal(int signal) {
    const auto byte = static_cast<unsigned char>(signal);
    // errno is restored because the interrupted code may be reading it.
    const int saved = errno;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals() {
    // Without a pipe, no notifier or handler is set, and the destructor then does nothing.
    if (::pipe2(signalPipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::quit);
    struct sigaction action {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &action, &previous_[i]);
}

QuitOnSignals::~QuitOnSignals() {
    if (notifier_ == nullptr)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &previous_[i], nullptr);
    delete notifier_;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe = {-1, -1};
}

void QuitOnSignals::quit() {
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1) {
        if (received_ == 0)
            received_ = byte;
    }
    // The nonblocking read ends the loop once the pipe is empty; SIGINT (2) gives exit code 130.
    if (received_ != 0)
        QCoreApplication::exit(128 + received_);
}

}  // namespace ui
