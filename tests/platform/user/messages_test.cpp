/*
 * Checks per-thread message queues and windows. Posting to a thread or to a window fills the queue
 * of that thread or of the window's owner. PeekMessageA and GetMessageA read that queue with
 * filters and removal, TranslateMessage turns an Escape key press into a character, and
 * DispatchMessageA calls the window procedure. WM_QUIT comes out after the messages already
 * queued. The active window follows the newest top-level window, and WM_CREATE runs inside
 * CreateWindowExA and can refuse it. The globals dispatched, creationSeen and creationAnswer link
 * the window procedures to the tests, and the threaded tests use promises so that each post
 * happens before the drain.
 */
#include "platform/user/messages.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// Window procedures get no context, so the messages they see are recorded here; the dispatch test
// clears it before use.
std::vector<UINT> dispatched;

LRESULT recordingProcedure(HWND, UINT message, WPARAM, LPARAM) {
    dispatched.push_back(message);
    // A distinct value so that the dispatch test can see the procedure's result passed back.
    return 7;
}

HWND createWindow(const char* title, HWND parent = nullptr) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = recordingProcedure;
    wc.lpszClassName = "TestWindow";
    // Registers the class on every call and ignores the result, so every window made here uses the
    // class TestWindow.
    RegisterClassA(&wc);
    return CreateWindowExA(0, "TestWindow", title, 0, 0, 0, 10, 10, parent, nullptr, nullptr,
                           nullptr);
}

std::vector<UINT> drain() {
    std::vector<UINT> messages;
    MSG msg;
    // Removes the calling thread's messages in queue order until none is left.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        messages.push_back(msg.message);
    return messages;
}

std::string titleOf(HWND window) {
    std::array<char, 64> buffer{};
    // Titles longer than 63 characters would be cut; the array starts zeroed, so the text always
    // ends in a null.
    GetWindowTextA(window, buffer.data(), static_cast<int>(buffer.size()));
    return buffer.data();
}

}  // namespace

TEST(MessageQueue, PeekWithoutRemovalLeavesTheMessageAndFiltersSelect) {
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 1, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 5, 2, 0);
    MSG msg;
    // Without removal the first message, WM_USER + 1, is only looked at; the filtered peek then
    // takes WM_USER + 5 even though it is queued second, so only WM_USER + 1 remains to drain.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_EQ(drain(), std::vector<UINT>{WM_USER + 1});
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, EachThreadHasItsOwnQueue) {
    std::promise<DWORD> workerId;
    std::promise<void> posted;
    std::promise<std::vector<UINT>> received;
    // The worker reports its id, then waits for `posted` before draining; without that wait it
    // could drain before the message arrives.
    std::thread worker([&] {
        workerId.set_value(GetCurrentThreadId());
        posted.get_future().wait();
        received.set_value(drain());
    });
    const DWORD id = workerId.get_future().get();
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_TRUE(PostThreadMessageA(id, WM_USER + 2, 0, 0));
    posted.set_value();
    EXPECT_EQ(received.get_future().get(), std::vector<UINT>{WM_USER + 2});
    worker.join();
    // The message went only to the worker's queue, so this thread's queue stays empty.
    EXPECT_TRUE(drain().empty());
    // After join the worker has ended, so its id no longer names a queue.
    EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0)) << "the thread has ended";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST(MessageQueue, EscapeKeyDownTranslatesToCharacter27) {
    const HWND window = createWindow("progress");
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    MSG msg;
    // A message posted to a window goes to its owner's queue and is found by a peek with no window
    // filter.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // TranslateMessage queues WM_CHAR with character 27 for the same window, so the next peek
    // returns it.
    EXPECT_TRUE(TranslateMessage(&msg));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_CHAR);
    EXPECT_EQ(msg.wParam, 27u);
    EXPECT_EQ(msg.hwnd, window);

    const MSG keyUp{window, WM_KEYUP, VK_ESCAPE, 0, 0, {}};
    // A key release makes no character, so nothing is translated.
    EXPECT_FALSE(TranslateMessage(&keyUp));
    DestroyWindow(window);
}

TEST(MessageQueue, DispatchCallsTheWindowProcedure) {
    dispatched.clear();
    const HWND window = createWindow("w");
    PostMessageA(window, WM_USER + 3, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageA(&msg), 7);
    DestroyWindow(window);
    // WM_CREATE arrives inside the create call and WM_DESTROY inside DestroyWindow, around the
    // posted message.
    EXPECT_EQ(dispatched, (std::vector<UINT>{WM_CREATE, WM_USER + 3, WM_DESTROY}));
}

TEST(MessageQueue, PostToAWindowReachesItsOwnerThread) {
    std::promise<HWND> created;
    std::promise<void> posted;
    std::promise<std::vector<UINT>> received;
    std::thread owner([&] {
        // Made on the owner thread, so the window's messages go to that thread's queue, not to the
        // poster's.
        const HWND window = createWindow("owned");
        created.set_value(window);
        posted.get_future().wait();
        received.set_value(drain());
        DestroyWindow(window);
    });
    const HWND window = created.get_future().get();
    EXPECT_TRUE(PostMessageA(window, WM_USER + 4, 0, 0));
    posted.set_value();
    EXPECT_EQ(received.get_future().get(), std::vector<UINT>{WM_USER + 4});
    owner.join();
    EXPECT_TRUE(drain().empty());
    // Once the owner has destroyed the window, posting to it fails.
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0)) << "the window is gone";
}

TEST(MessageQueue, QuitComesAfterQueuedMessagesWithItsExitCode) {
    // The quit is asked for before the user message is posted, yet it is returned after it,
    // carrying -1 as its wParam.
    PostQuitMessage(-1);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 6, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 6);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(static_cast<int>(msg.wParam), -1);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(MessageQueue, GetMessageWaitsForAPostFromAnotherThread) {
    const DWORD self = GetCurrentThreadId();
    std::thread poster([self] { PostThreadMessageA(self, WM_USER + 7, 9, 0); });
    MSG msg;
    // GetMessageA blocks until the poster's message arrives and returns TRUE for any message but
    // WM_QUIT; for WM_QUIT it returns FALSE with the exit code in wParam.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, WM_USER + 7);
    poster.join();
    PostQuitMessage(3);
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST(ActiveWindow, NewestTopLevelWindowOfTheThreadIsActiveAndCaptionsChange) {
    const HWND main = createWindow("main");
    const HWND child = createWindow("child", main);
    // The child has a parent, so main stays active; a new top-level window takes over.
    EXPECT_EQ(GetActiveWindow(), main) << "a child window does not become active";
    const HWND progress = createWindow("progress");
    EXPECT_EQ(GetActiveWindow(), progress);

    EXPECT_TRUE(SetWindowTextA(progress, "Exit Succeed"));
    EXPECT_EQ(titleOf(progress), "Exit Succeed");

    DestroyWindow(progress);
    // Destroying the active window gives activeness back to the newest remaining top-level window,
    // and text can no longer be set on the destroyed one.
    EXPECT_EQ(GetActiveWindow(), main);
    EXPECT_FALSE(SetWindowTextA(progress, "x"));

    // Another thread has no windows and so no active window.
    std::thread other([] { EXPECT_EQ(GetActiveWindow(), nullptr); });
    other.join();
    DestroyWindow(child);
    DestroyWindow(main);
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

namespace {

// What creationProcedure saw in WM_CREATE, kept for the test to check after CreateWindowExA
// returns.
struct CreationSeen {
    std::string name;
    std::string className;
    LPVOID param = nullptr;
    bool windowExisted = false;
};
CreationSeen creationSeen;
LRESULT creationAnswer = 0;

// Copies the CREATESTRUCTA passed in lParam and answers with creationAnswer, so the test can make
// WM_CREATE refuse the window.
LRESULT creationProcedure(HWND window, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // IsWindow is checked inside WM_CREATE to show that the handle already exists before the
        // create call returns.
        creationSeen = {create->lpszName, create->lpszClass, create->lpCreateParams,
                        IsWindow(window) != FALSE};
    }
    return message == WM_CREATE ? creationAnswer : 0;
}

TEST(Windows, TheCreationMessageRunsBeforeCreateReturnsAndCanRefuse) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = creationProcedure;
    wc.lpszClassName = "CreationTest";
    ASSERT_NE(RegisterClassA(&wc), 0);
    int param = 0;
    // 0 lets creation finish; -1 refuses it, so the call returns null with
    // ERROR_CANNOT_CREATE_WINDOW, though WM_CREATE still saw the name, class and param.
    for (const LRESULT answer : {LRESULT{0}, LRESULT{-1}}) {
        creationAnswer = answer;
        creationSeen = {};
        const HWND window = CreateWindowExA(0, "CreationTest", "Title", 0, 0, 0, 10, 10, nullptr,
                                            nullptr, nullptr, &param);
        EXPECT_EQ(creationSeen.name, "Title");
        EXPECT_EQ(creationSeen.className, "CreationTest");
        EXPECT_EQ(creationSeen.param, &param);
        EXPECT_TRUE(creationSeen.windowExisted);
        if (answer == -1) {
            EXPECT_EQ(window, nullptr);
            EXPECT_EQ(GetLastError(), ERROR_CANNOT_CREATE_WINDOW);
        } else {
            ASSERT_NE(window, nullptr);
            EXPECT_TRUE(DestroyWindow(window));
        }
    }
}

}  // namespace
