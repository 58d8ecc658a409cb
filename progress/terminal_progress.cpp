#include "progress/terminal_progress.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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
constexpr int kKeyPollMilliseconds = 50;
constexpr unsigned char kEscapeByte = 0x1B;

LRESULT displayProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// Puts stdin into non-canonical mode without echo for its lifetime and posts each lone Esc key
// press to the display window. An Esc that starts a longer key sequence (cursor keys) is not
// a key press of its own.
class EscapeKeyWatcher {
public:
    explicit EscapeKeyWatcher(HWND window) : window_(window) {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0)
            return;
        termios raw = saved_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
            return;
        changed_ = true;
        thread_ = std::thread([this] { watch(); });
    }
    ~EscapeKeyWatcher() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (changed_)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    EscapeKeyWatcher(const EscapeKeyWatcher&) = delete;
    EscapeKeyWatcher& operator=(const EscapeKeyWatcher&) = delete;

private:
    void watch() {
        while (!stop_) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (::poll(&input, 1, kKeyPollMilliseconds) <= 0 || (input.revents & POLLIN) == 0)
                continue;
            std::array<unsigned char, 16> keys{};
            const ssize_t got = ::read(STDIN_FILENO, keys.data(), keys.size());
            if (got == 1 && keys[0] == kEscapeByte)
                PostMessageA(window_, WM_KEYDOWN, VK_ESCAPE, 0);
        }
    }

    HWND window_;
    termios saved_{};
    bool changed_ = false;
    std::atomic<bool> stop_ = false;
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

// True when this process owns the terminal on fd: a background job that wrote to it or changed
// its modes would be stopped.
bool inForeground(int fd) {
    return ::isatty(fd) != 0 && ::tcgetpgrp(fd) == ::getpgrp();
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
    shown->watcher.reset();
    if (shown->drawn && barShown()) {
        // A completed job leaves its bar standing at 100; any other ending replaces it by the
        // closing text.
        const std::string text = closingText ? closingText : "";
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
