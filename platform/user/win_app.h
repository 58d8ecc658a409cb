// The application object of a library or program: message pre-translation and idle processing,
// as the framework's application class offers them.
#pragma once

#include "platform/user/win32_types.h"

class CWinApp {
public:
    CWinApp() = default;
    virtual ~CWinApp() = default;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Returns TRUE when the message was consumed and must not be translated or dispatched.
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Called when the queue is empty; returns TRUE while more idle work is wanted.
    virtual BOOL OnIdle(LONG count);
};
