// The progress components: each displays on the calling thread as its active window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "codec/progress_contract.h"
#include "platform/user/messages.h"
#include "platform/user/modules.h"
#include "progress/scripted_progress.h"
#include "progress/terminal_progress.h"

namespace progress {
namespace {

// The three entry points the codec library looks up by name, kept together so a test can drive a
// display the way the library does.
struct Component {
    ShowProgressFn show;
    ShowProgressSetPosFn setPosition;
    CloseProgressFn close;
};

// Binds the component registered as "progress.dll" the way the codec library does.
class BoundComponent {
public:
    // The module is found by kModuleName, so the component bound is whichever one is registered
    // under that name when this object is built.
    BoundComponent() : module_(LoadLibraryA(kModuleName)) {}
    ~BoundComponent() { FreeLibrary(module_); }
    // Each entry point is resolved with GetProcAddress and converted with procAs. The terminal
    // test checks show against null before calling it.
    Component functions() const {
        return {procAs<ShowProgressFn>(GetProcAddress(module_, kShowProgress)),
                procAs<ShowProgressSetPosFn>(GetProcAddress(module_, kShowProgressSetPos)),
                procAs<CloseProgressFn>(GetProcAddress(module_, kCloseProgress))};
    }

private:
    HMODULE module_;
};

// Reads at most 127 characters of the window text, leaving room for the terminator.
std::string caption(HWND window) {
    std::array<char, 128> text{};
    GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    return text.data();
}

TEST(TerminalProgress, BarLineFillsByPercent) {
    struct Case {
        int position;
        std::size_t filled;
        const char* percent;
    };
    // The bar has 40 cells, so 50 fills 20. Positions outside 0..100 are clamped: 130 shows as 100
    // and -5 as 0.
    for (const Case& c : {Case{0, 0, "0%"}, Case{50, 20, "50%"}, Case{100, 40, "100%"},
                          Case{130, 40, "100%"}, Case{-5, 0, "0%"}}) {
        const std::string line = terminal::BarLine("Encoding", c.position);
        // rfind at position 0 checks that the line starts with the label and the opening bracket.
        EXPECT_EQ(line.rfind("Encoding [", 0), 0u);
        EXPECT_EQ(static_cast<std::size_t>(std::count(line.begin(), line.end(), '#')), c.filled);
        EXPECT_EQ(line.substr(line.size() - std::string(c.percent).size()), c.percent);
    }
}

// Runs the component with stderr sent to a file; returns what it printed.
TEST(TerminalProgress, DisplaysAsTheActiveWindowAndIsSilentWithoutTerminal) {
    // Registers the terminal component under the module name for this test only.
    const platform::user::ScopedModule registration(kModuleName, terminal::Exports());
    std::FILE* captured = std::tmpfile();
    ASSERT_NE(captured, nullptr);
    // stderr is flushed before each switch so no buffered bytes land on the wrong descriptor;
    // savedStderr restores the original afterwards.
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(::fileno(captured), STDERR_FILENO);

    const HWND before = GetActiveWindow();
    HWND during = nullptr;
    bool closedWindowGone = false;
    {
        const BoundComponent bound;
        const Component component = bound.functions();
        ASSERT_NE(component.show, nullptr);
        // show makes a new window the active one on this thread; close destroys it, and the window
        // that was active before comes back.
        component.show("TOLV3200 Encoding ...");
        during = GetActiveWindow();
        component.setPosition(42);
        component.close("");
        closedWindowGone = IsWindow(during) == FALSE;
    }
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    // The file position after all the writes is the number of bytes printed: zero, since stderr is
    // a file and not a terminal.
    const long printed = std::ftell(captured);
    std::fclose(captured);

    EXPECT_NE(during, nullptr);
    EXPECT_NE(during, before);
    EXPECT_TRUE(closedWindowGone);
    EXPECT_EQ(GetActiveWindow(), before);
    EXPECT_EQ(printed, 0);
}

TEST(ScriptedProgress, PressesEscapeAtTheChosenPositionOfTheChosenDisplay) {
    // Escape is to be pressed once, on the display captioned "Second"; below, position 29 does not
    // trigger it and 31 does.
    ScriptedProgress scripted(EscapePress{"Second", 30});
    const BoundComponent bound;
    const Component component = bound.functions();
    MSG msg{};

    component.show("First");
    component.setPosition(50);
    // The first display has another caption, so no key message is queued for it.
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    component.close("");

    component.show("Second");
    const HWND window = GetActiveWindow();
    EXPECT_EQ(caption(window), "Second");
    component.setPosition(29);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    component.setPosition(31);
    // The press arrives as a WM_KEYDOWN of VK_ESCAPE, posted to the display's own window.
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(msg.wParam, VK_ESCAPE);
    EXPECT_EQ(msg.hwnd, window);
    component.setPosition(40);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // pressed once only
    // The caption set just before close is what gets recorded as captionAtClose, while closingText
    // is the argument given to close.
    SetWindowTextA(window, "Exit Succeed");
    component.close("Exit ...");

    // displays() keeps one record per show, with its positions in order and whether Escape was
    // pressed.
    ASSERT_EQ(scripted.displays().size(), 2u);
    EXPECT_EQ(scripted.displays()[0].positions, std::vector<std::int32_t>{50});
    EXPECT_FALSE(scripted.displays()[0].escapePressed);
    EXPECT_EQ(scripted.displays()[1].positions, (std::vector<std::int32_t>{29, 31, 40}));
    EXPECT_TRUE(scripted.displays()[1].escapePressed);
    EXPECT_EQ(scripted.displays()[1].closingText, "Exit ...");
    EXPECT_EQ(scripted.displays()[1].captionAtClose, "Exit Succeed");
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace
}  // namespace progress
