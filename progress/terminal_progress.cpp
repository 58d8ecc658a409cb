#include "progress/terminal_progress.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "codec/progress_contract.h"
#include "platform/user/messages.h"

namespace progress::terminal {
namespace {

constexpr const char* kWindowClass = "TerminalProgress";
constexpr int kBarWidth = 40;
constexpr int kFullPosition = 100;
// How often a watcher in the background looks whether it is in the foreground again.
constexpr int kBackgroundCheckMilliseconds = 200;
constexpr unsigned char kEscapeByte = 0x1B;

LRESULT displayProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// True when this process owns the terminal on fd: a background job that read from it or changed
// its modes would be stopped.
bool inForeground(int fd) {
    return ::isatty(fd) != 0 && ::tcgetpgrp(fd) == ::getpgrp();
}

// Blocks SIGTTOU and SIGTTIN in the calling thread for its lifetime: a terminal call made after
// the job went to the background (Ctrl-Z, then bg) then fails instead of stopping the process.
class TerminalStopsBlocked {
public:
    TerminalStopsBlocked() {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTTOU);
        sigaddset(&stops, SIGTTIN);
        pthread_sigmask(SIG_BLOCK, &stops, &previous_);
    }
    ~TerminalStopsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    TerminalStopsBlocked(const TerminalStopsBlocked&) = delete;
    TerminalStopsBlocked& operator=(const TerminalStopsBlocked&) = delete;

private:
    sigset_t previous_{};
};

// An eventfd that wakes a poll: the watcher ends the moment it is told to, not at a timeout.
class WakeEvent {
public:
    WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeEvent() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t wrote = ::write(fd_, &one, sizeof one);
    }

private:
    int fd_;
};

// Puts stdin into non-canonical mode without echo for its lifetime and posts each lone Esc key
// press to the display window. An Esc that starts a longer key sequence (cursor keys) is not
// a key press of its own. Stdin is read only while this process has the terminal in the
// foreground; the modes are given back only then (the shell restores its own when a job stops).
class EscapeKeyWatcher {
public:
    explicit EscapeKeyWatcher(HWND window) : window_(window) {
        if (!wake_.valid() || ::tcgetattr(STDIN_FILENO, &saved_) != 0)
            return;
        termios raw = saved_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        const TerminalStopsBlocked stopsBlocked;
        if (!inForeground(STDIN_FILENO) || ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
            return;
        changed_ = true;
        thread_ = std::thread([this] { watch(); });
    }
    ~EscapeKeyWatcher() {
        if (thread_.joinable()) {
            wake_.signal();
            thread_.join();
        }
        const TerminalStopsBlocked stopsBlocked;
        if (changed_ && inForeground(STDIN_FILENO))
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    EscapeKeyWatcher(const EscapeKeyWatcher&) = delete;
    EscapeKeyWatcher& operator=(const EscapeKeyWatcher&) = delete;

private:
    void watch() {
        const TerminalStopsBlocked stopsBlocked;
        for (;;) {
            // In the background the keys belong to the shell: only the wake event is watched,
            // and the foreground is looked at again now and then.
            const bool foreground = inForeground(STDIN_FILENO);
            std::array<pollfd, 2> watched{{{wake_.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}}};
            const int ready = ::poll(watched.data(), foreground ? 2 : 1,
                                     foreground ? -1 : kBackgroundCheckMilliseconds);
            if (ready < 0 && errno != EINTR)
                return;
            if ((watched[0].revents & POLLIN) != 0)
                return;
            if (!foreground)
                continue;
            if ((watched[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                return;  // the terminal is gone
            if ((watched[1].revents & POLLIN) == 0)
                continue;
            // Fails (EIO) rather than stops when the job has just gone to the background.
            std::array<unsigned char, 16> keys{};
            const ssize_t got = ::read(STDIN_FILENO, keys.data(), keys.size());
            if (got == 1 && keys[0] == kEscapeByte)
                PostMessageA(window_, WM_KEYDOWN, VK_ESCAPE, 0);
        }
    }

    HWND window_;
    WakeEvent wake_;
    termios saved_{};
    bool changed_ = false;
    std::thread thread_;
};

struct Display {
    HWND window = nullptr;
    std::string title;
    bool drawn = false;
    std::optional<EscapeKeyWatcher> watcher;
};

std::optional<Display>& display() {
    static std::optional<Display> instance;
    return instance;
}

bool& lastDisplayCancelled() {
    static bool cancelled = false;
    return cancelled;
}

// The bar is drawn only on a terminal that this process has in the foreground.
bool barShown() {
    return inForeground(STDERR_FILENO);
}

void draw(Display& shown, int position) {
    const std::string hint = shown.watcher ? "  (Esc cancels)" : "";
    std::fprintf(stderr, "\r%s%s", BarLine(shown.title, position).c_str(), hint.c_str());
    std::fflush(stderr);
    shown.drawn = true;
}

void closeDisplay(const char* closingText) {
    auto& shown = display();
    if (!shown)
        return;
    const std::string text = closingText ? closingText : "";
    lastDisplayCancelled() = text == kCancelledClosingText;
    shown->watcher.reset();
    if (shown->drawn && barShown()) {
        // A completed job leaves its bar standing at 100; any other ending replaces it by the
        // closing text.
        if (text.empty())
            std::fprintf(stderr, "\r%s\n", BarLine(shown->title, kFullPosition).c_str());
        else
            std::fprintf(stderr, "\r\033[K%s\n", text.c_str());
        std::fflush(stderr);
    }
    DestroyWindow(shown->window);
    shown.reset();
}

void showProgress(const char* title) {
    closeDisplay("");
    static const WORD registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = displayProcedure;
        windowClass.lpszClassName = kWindowClass;
        return RegisterClassA(&windowClass);
    }();
    (void)registered;
    auto& shown = display().emplace();
    shown.title = title ? title : "";
    shown.window = CreateWindowExA(0, kWindowClass, shown.title.c_str(), 0, 0, 0, 0, 0, nullptr,
                                   nullptr, nullptr, nullptr);
    // Esc is read from stdin only when it is a terminal this process has in the foreground and
    // the bar that tells of it can be seen.
    if (inForeground(STDIN_FILENO) && barShown())
        shown.watcher.emplace(shown.window);
    if (barShown())
        draw(shown, 0);
}

void showProgressSetPos(std::int32_t position) {
    auto& shown = display();
    if (shown && barShown())
        draw(*shown, position);
}

void closeProgress(const char* closingText) {
    closeDisplay(closingText);
}

const std::array<platform::user::ModuleExport, 3> kExports{{
    {kShowProgress, reinterpret_cast<FARPROC>(&showProgress)},
    {kShowProgressSetPos, reinterpret_cast<FARPROC>(&showProgressSetPos)},
    {kCloseProgress, reinterpret_cast<FARPROC>(&closeProgress)},
}};

}  // namespace

std::span<const platform::user::ModuleExport> Exports() {
    return kExports;
}

void ClearLine() {
    const auto& shown = display();
    if (shown && shown->drawn && barShown()) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

bool LastDisplayCancelled() {
    return lastDisplayCancelled();
}

std::string BarLine(const std::string& title, int position) {
    const int clamped = std::clamp(position, 0, kFullPosition);
    const int filled = clamped * kBarWidth / kFullPosition;
    std::string line = title + " [";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kBarWidth - filled), ' ');
    line += "] " + std::to_string(clamped) + "%";
    return line;
}

}  // namespace progress::terminal
