/*
 * Drains the thread's message queue without blocking; a WM_QUIT is posted back to the queue so an
 * outer loop still sees it.
 */
#include "codec/frame/message_pump.h"

#include "platform/user/messages.h"

namespace transform {
namespace {

constexpr int kQuitAgainExitCode = -1;

}  // namespace

void PumpPendingMessages() {
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(kQuitAgainExitCode);
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

}  // namespace transform
