/*
 * Emulates Win32 windows and thread message queues inside the process: each thread gets a numeric
 * ID and a queue on its first registering call, windows record their owning thread and class
 * procedure, and all of it sits in one UserState under one mutex with one condition variable.
 * Posting appends to the owning thread's queue and wakes waiters; GetMessageA sleeps until its own
 * queue yields a match, PeekMessageA polls, and DispatchMessageA hands a message to its window's
 * procedure. Window procedures are called with the lock released, so they may call back in. The
 * last error is kept per thread.
 */
#include "platform/user/messages.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// One thread's posted messages in arrival order, a pending quit kept apart from them, and the
// thread's active window.
struct ThreadQueue {
    std::deque<MSG> messages;
    // Cleared only when nothing is queued, so its owner can poll an empty queue without the lock
    // (the codecs poll after every byte).
    std::atomic<bool> mayHaveMessages = false;
    // A quit is a flag, not a queued message, so it comes out only after other matching messages;
    // a second PostQuitMessage just replaces the code.
    bool quitPending = false;
    int quitCode = 0;
    HWND activeWindow = nullptr;
};

// topLevel is true for a window created without a parent; text is what SetWindowTextA last stored.
struct Window {
    DWORD thread;
    bool topLevel;
    WNDPROC procedure;
    std::string text;
};

// All windows and queues of the process under one lock: message traffic here is light, and one
// lock keeps "post to a window's owner thread" free of ordering problems.
struct UserState {
    std::mutex mutex;
    std::condition_variable posted;
    std::map<DWORD, ThreadQueue> queues;
    std::map<HWND, Window> windows;
    // Live windows oldest first, used to pick the next active window.
    std::vector<HWND> creationOrder;
    std::map<std::string, WNDPROC> classes;
    // Window handles start at 0x10010 and step by 0x10; thread IDs start at 0x100 and step by 1.
    std::uintptr_t nextWindow = 0x10010;
    DWORD nextThreadId = 0x100;
};

// Never destroyed: a thread that ends after main (one the process did not join) still removes its
// queue from it.
UserState& state() {
    static UserState& instance = *new UserState;
    return instance;
}

// Per thread, so one thread's failure never shows in another's GetLastError.
thread_local DWORD lastError = ERROR_SUCCESS;

// Registers the calling thread's queue on first use and removes it when the thread ends, so a
// post to a finished thread fails as it would on Windows.
struct ThreadRegistration {
    DWORD id = 0;
    // Read only by PeekMessageA's lock-free check; std::map nodes do not move, so it stays valid
    // until the destructor erases the entry.
    const ThreadQueue* queue = nullptr;
    ~ThreadRegistration() {
        if (id == 0)
            return;
        auto& s = state();
        std::lock_guard lock(s.mutex);
        s.queues.erase(id);
    }
};

thread_local ThreadRegistration registration;

// The lock parameter marks that the caller holds state().mutex. A thread's first call takes the
// next ID, e.g. 0x100, then 0x101 for the next thread.
DWORD currentThread(std::unique_lock<std::mutex>&) {
    auto& s = state();
    if (registration.id == 0) {
        registration.id = s.nextThreadId++;
        registration.queue = &s.queues.try_emplace(registration.id).first->second;
    }
    return registration.id;
}

MSG makeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    return msg;
}

// A null window matches every message, thread messages included; filterMin and filterMax both 0
// take every message, otherwise the range is inclusive.
bool matches(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
    if (window != nullptr && msg.hwnd != window)
        return false;
    if (filterMin == 0 && filterMax == 0)
        return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

// Takes the first matching message of the calling thread, or the pending quit once nothing
// else is queued. The caller holds the lock.
bool takeMessage(ThreadQueue& queue, MSG* msg, HWND window, UINT filterMin, UINT filterMax,
                 bool remove) {
    // The earliest match wins, so messages of one kind come out in the order posted.
    const auto found =
        std::find_if(queue.messages.begin(), queue.messages.end(),
                     [&](const MSG& m) { return matches(m, window, filterMin, filterMax); });
    if (found != queue.messages.end()) {
        *msg = *found;
        if (remove) {
            queue.messages.erase(found);
            if (queue.messages.empty() && !queue.quitPending)
                queue.mayHaveMessages.store(false, std::memory_order_release);
        }
        return true;
    }
    // The quit is tested with no window filter, so it comes back even when the caller filters by
    // window, while a message range that excludes WM_QUIT holds it back.
    if (queue.quitPending &&
        matches(makeMessage(nullptr, WM_QUIT, 0, 0), nullptr, filterMin, filterMax)) {
        *msg = makeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
        if (remove) {
            queue.quitPending = false;
            if (queue.messages.empty())
                queue.mayHaveMessages.store(false, std::memory_order_release);
        }
        return true;
    }
    return false;
}

// Caller holds the lock. Fails when the thread has no queue, because it has not registered yet or
// has ended.
bool postTo(DWORD thread, const MSG& msg) {
    auto& s = state();
    const auto queue = s.queues.find(thread);
    if (queue == s.queues.end())
        return false;
    queue->second.messages.push_back(msg);
    queue->second.mayHaveMessages.store(true, std::memory_order_release);
    // notify_all wakes every waiting thread; each rechecks only its own queue.
    s.posted.notify_all();
    return true;
}

// The listed control keys and digits map to themselves and letters to lower case ('A' gives 'a'),
// with no shift state taken into account; any other key gives 0 and no WM_CHAR.
char characterOf(WPARAM key) {
    if (key == VK_ESCAPE || key == VK_RETURN || key == 0x08 || key == 0x09 || key == 0x20)
        return static_cast<char>(key);
    if (key >= '0' && key <= '9')
        return static_cast<char>(key);
    if (key >= 'A' && key <= 'Z')
        return static_cast<char>(key - 'A' + 'a');
    return 0;
}

}  // namespace

DWORD GetCurrentThreadId() {
    std::unique_lock lock(state().mutex);
    return currentThread(lock);
}

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

// Registering an existing name replaces its procedure; the result is the count of names, e.g. 1
// then 2 for two new names, and still 2 when the first is registered again.
WORD RegisterClassA(const WNDCLASSA* wndClass) {
    if (wndClass == nullptr || wndClass->lpszClassName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.classes[wndClass->lpszClassName] = wndClass->lpfnWndProc;
    return static_cast<WORD>(s.classes.size());
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, void* menu, HINSTANCE instance,
                     LPVOID param) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    WNDPROC procedure = nullptr;
    // A null class name gives a window without procedure; an unknown name fails.
    if (className != nullptr) {
        const auto found = s.classes.find(className);
        if (found == s.classes.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        procedure = found->second;
    }
    const DWORD thread = currentThread(lock);
    const auto window = reinterpret_cast<HWND>(s.nextWindow);
    s.nextWindow += 0x10;
    s.windows.emplace(window,
                      Window{thread, parent == nullptr, procedure, windowName ? windowName : ""});
    s.creationOrder.push_back(window);
    // A window without parent becomes its creating thread's active window.
    if (parent == nullptr)
        s.queues[thread].activeWindow = window;
    // Unlocked before WM_CREATE so the procedure can call back in.
    lock.unlock();
    if (procedure != nullptr) {
        CREATESTRUCTA create{
            param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
            windowName, className, exStyle};
        // -1 from WM_CREATE destroys the window again, which sends WM_DESTROY, and fails the
        // creation.
        if (procedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
            DestroyWindow(window);
            SetLastError(ERROR_CANNOT_CREATE_WINDOW);
            return nullptr;
        }
    }
    return window;
}

BOOL DestroyWindow(HWND window) {
    auto& s = state();
    WNDPROC procedure = nullptr;
    {
        std::lock_guard lock(s.mutex);
        const auto found = s.windows.find(window);
        if (found == s.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        procedure = found->second.procedure;
    }
    if (procedure != nullptr)
        procedure(window, WM_DESTROY, 0, 0);

    std::lock_guard lock(s.mutex);
    const auto found = s.windows.find(window);
    // The procedure may have destroyed the window itself during WM_DESTROY; that still counts as
    // success.
    if (found == s.windows.end())
        return TRUE;
    const DWORD thread = found->second.thread;
    s.windows.erase(found);
    std::erase(s.creationOrder, window);
    const auto queue = s.queues.find(thread);
    if (queue != s.queues.end()) {
        // Messages still queued for the window are dropped, so none is dispatched to a dead
        // handle.
        std::erase_if(queue->second.messages, [&](const MSG& m) { return m.hwnd == window; });
        if (queue->second.activeWindow == window) {
            // The thread's most recent remaining top-level window becomes active again.
            queue->second.activeWindow = nullptr;
            for (auto it = s.creationOrder.rbegin(); it != s.creationOrder.rend(); ++it) {
                // at() finds each entry because creationOrder and windows are changed together
                // under the lock.
                const Window& other = s.windows.at(*it);
                if (other.thread == thread && other.topLevel) {
                    queue->second.activeWindow = *it;
                    break;
                }
            }
        }
    }
    return TRUE;
}

BOOL IsWindow(HWND window) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.windows.contains(window) ? TRUE : FALSE;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

HWND GetActiveWindow() {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    return s.queues[currentThread(lock)].activeWindow;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.windows.find(window);
    if (found == s.windows.end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    found->second.text = text ? text : "";
    return TRUE;
}

int GetWindowTextA(HWND window, LPSTR buffer, int bufferSize) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const auto found = s.windows.find(window);
    if (found == s.windows.end() || buffer == nullptr || bufferSize <= 0) {
        SetLastError(found == s.windows.end() ? ERROR_INVALID_WINDOW_HANDLE
                                              : ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Copies at most bufferSize - 1 characters and always adds the null: text "Hello" into 4
    // characters gives "Hel" and returns 3.
    const auto length =
        std::min(found->second.text.size(), static_cast<std::size_t>(bufferSize - 1));
    std::memcpy(buffer, found->second.text.data(), length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    DWORD thread = 0;
    // A null window posts a thread message to the caller's own queue.
    if (window == nullptr) {
        thread = currentThread(lock);
    } else {
        const auto found = s.windows.find(window);
        if (found == s.windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        thread = found->second.thread;
    }
    // Returns FALSE when the owner thread no longer has a queue.
    return postTo(thread, makeMessage(window, message, wParam, lParam)) ? TRUE : FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!postTo(threadId, makeMessage(nullptr, message, wParam, lParam))) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    auto& queue = s.queues[currentThread(lock)];
    queue.quitPending = true;
    queue.quitCode = exitCode;
    // Raising the flag lets a polling PeekMessageA see the quit.
    queue.mayHaveMessages.store(true, std::memory_order_release);
    s.posted.notify_all();
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Lock-free shortcut: a registered thread whose flag is down has nothing to take. Before the
    // first registering call queue is null, so the locked path runs and registers the thread.
    if (registration.queue != nullptr &&
        !registration.queue->mayHaveMessages.load(std::memory_order_acquire))
        return FALSE;
    auto& s = state();
    std::unique_lock lock(s.mutex);
    auto& queue = s.queues[currentThread(lock)];
    return takeMessage(queue, msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0)
               ? TRUE
               : FALSE;
}

BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // -1 reports the error apart from FALSE, which means WM_QUIT.
        return -1;
    }
    auto& s = state();
    std::unique_lock lock(s.mutex);
    const DWORD thread = currentThread(lock);
    // The predicate runs under the lock at every wake-up and removes what it finds, so msg is
    // filled when the wait ends.
    s.posted.wait(lock, [&] {
        return takeMessage(s.queues[thread], msg, window, filterMin, filterMax, true);
    });
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr || msg->message != WM_KEYDOWN)
        return FALSE;
    const char character = characterOf(msg->wParam);
    if (character == 0)
        return FALSE;
    auto& s = state();
    std::unique_lock lock(s.mutex);
    const DWORD thread = currentThread(lock);
    // WM_CHAR goes to the calling thread's queue behind anything already there, keeping the key
    // message's hwnd and lParam.
    postTo(thread, makeMessage(msg->hwnd, WM_CHAR, static_cast<WPARAM>(character), msg->lParam));
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    // Thread messages and unknown windows go nowhere and give 0.
    if (msg == nullptr || msg->hwnd == nullptr)
        return 0;
    WNDPROC procedure = nullptr;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        const auto found = s.windows.find(msg->hwnd);
        if (found == s.windows.end())
            return 0;
        procedure = found->second.procedure;
    }
    return procedure ? procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}
