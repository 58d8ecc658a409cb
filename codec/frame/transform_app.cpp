/*
 * Holds the library's single application object and a pump that empties the calling thread's
 * message queue without blocking.
 */
#include "codec/frame/transform_app.h"

#include "platform/user/messages.h"

namespace transform {
namespace {

constexpr int kQuitAgainExitCode = -1;

}  // namespace

TransformApp& TheApp() {
    static TransformApp app;
    return app;
}

void PumpPendingMessages() {
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        if (msg.message == WM_QUIT) {
            // Reposting WM_QUIT lets the caller's own loop still see it.
            PostQuitMessage(kQuitAgainExitCode);
            return;
        }
        if (TheApp().PreTranslateMessage(&msg) == FALSE) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    TheApp().OnIdle(0);
    TheApp().OnIdle(1);
}

}  // namespace transform
