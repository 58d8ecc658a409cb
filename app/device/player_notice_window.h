// A hidden window of the calling thread that receives the player interface's arrival and removal
// notices (WM_DEVICECHANGE): a window belongs to the thread that made it, and only that thread
// gets its messages. Unregistered and destroyed with the object.
#pragma once

#include "platform/user/device_notify.h"
#include "platform/user/messages.h"

namespace device {

class PlayerNoticeWindow {
public:
    // className: the window class, registered once per name; caption: the window's text.
    explicit PlayerNoticeWindow(const char* className, const char* caption = "");
    ~PlayerNoticeWindow();
    PlayerNoticeWindow(const PlayerNoticeWindow&) = delete;
    PlayerNoticeWindow& operator=(const PlayerNoticeWindow&) = delete;

    // Null when the window could not be made.
    HWND window() const { return window_; }
    // Whether the notices are registered.
    bool notified() const { return notification_ != nullptr; }

private:
    HWND window_ = nullptr;
    HDEVNOTIFY notification_ = nullptr;
};

}  // namespace device
