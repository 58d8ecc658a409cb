// Message boxes. The host installs a presenter (Qt dialogs in the main program, stderr in the
// command-line tools, a recorder in tests); MessageBoxA hands every box to it on the calling
// thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/user/win32_types.h"

extern "C" int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace platform::user {

struct MessageBoxRequest {
    HWND owner;
    std::string text;
    std::string caption;  // empty when the caller passed none: the system's default caption shows
    UINT type;
};

using MessageBoxPresenter = std::function<int(const MessageBoxRequest&)>;

// The default presenter: prints "caption: text" to stderr and answers the default button.
int presentOnStderr(const MessageBoxRequest& request);

// The answer a box gets when nobody chooses: its default button.
int defaultAnswer(UINT type);

// Installs a presenter for the whole process and returns the previous one; an empty one
// restores the default.
MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter presenter);

// Records every box and answers from a script (then with each box's default button).
// Installs itself for its lifetime and restores the previous presenter afterwards.
class MessageBoxRecorder {
public:
    explicit MessageBoxRecorder(std::vector<int> answers = {});
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<MessageBoxRequest> boxes() const;
    std::vector<std::string> texts() const;

private:
    mutable std::mutex mutex_;
    std::vector<int> answers_;
    std::vector<MessageBoxRequest> boxes_;
    MessageBoxPresenter previous_;
};

}  // namespace platform::user
