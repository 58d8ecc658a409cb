// Message boxes of the platform shown as Qt dialogs. A box asked for on another thread is shown
// modally on the GUI thread, and the asking thread waits until the user has closed it.
#pragma once

#include <QMessageBox>

#include "platform/user/message_box.h"

namespace ui {

// The caption of a box whose caller gave none.
inline constexpr const char* kDefaultCaption = "Error";
// The caption of the application's own boxes.
inline constexpr const char* kAppCaption = "Tavro";

// Shows one box on the calling (GUI) thread and returns IDOK, IDCANCEL, IDYES or IDNO.
int showMessageBox(const platform::user::MessageBoxRequest& request);

// Installs the Qt presenter for its lifetime; the QApplication must exist.
class QtMessagePresenter {
public:
    QtMessagePresenter();
    ~QtMessagePresenter();
    QtMessagePresenter(const QtMessagePresenter&) = delete;
    QtMessagePresenter& operator=(const QtMessagePresenter&) = delete;

private:
    platform::user::MessageBoxPresenter previous_;
};

}  // namespace ui
