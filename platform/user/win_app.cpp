/*
 * Default hooks: no message is consumed and no idle work is requested.
 */
#include "platform/user/win_app.h"

BOOL CWinApp::PreTranslateMessage(MSG*) {
    return FALSE;
}

BOOL CWinApp::OnIdle(LONG) {
    return FALSE;
}
