/*
 * Turns the platform's message-box requests, with their MB_ type flags, into QMessageBox dialogs
 * and maps the clicked button back to an ID answer. presentAnywhere is the presenter that
 * QtMessagePresenter installs for its lifetime; it runs showMessageBox through runOnGuiThread and
 * falls back to the stderr presenter when that call returns false. The openBoxes counter makes
 * boxes wait for each other.
 */
#include "app/ui/message_presenter.h"

#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>

#include "progress/gui_thread.h"

namespace ui {
namespace {

// Boxes shown now. A box asked for while another is open waits until that one is closed, so two
// never stand on top of each other.
int openBoxes = 0;

// Only the icon bits of the type are looked at; a value matching none of the four cases shows no
// icon.
QMessageBox::Icon iconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONERROR:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

int presentAnywhere(const platform::user::MessageBoxRequest& request) {
    // answer starts as the type's default answer and keeps it if the lambda never runs.
    int answer = platform::user::defaultAnswer(request.type);
    if (!progress::qt::runOnGuiThread([&] { answer = showMessageBox(request); }))
        return platform::user::presentOnStderr(request);
    return answer;
}

}  // namespace

int showMessageBox(const platform::user::MessageBoxRequest& request) {
    // A box asked for while another is open runs its own wait here. WaitForMoreEvents blocks until
    // an event arrives, so the closing box has to post one to wake it.
    while (openBoxes > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QMessageBox box(
        iconOf(request.type),
        QString::fromLocal8Bit(request.caption.empty() ? kDefaultCaption : request.caption.c_str()),
        QString::fromLocal8Bit(request.text.c_str()));
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    switch (request.type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            // MB_DEFBUTTON2 makes the second button (Cancel or No) the default; without it the
            // first is.
            box.setDefaultButton((request.type & MB_DEFBUTTON2) ? QMessageBox::Cancel
                                                                : QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton((request.type & MB_DEFBUTTON2) ? QMessageBox::No
                                                                : QMessageBox::Yes);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            break;
    }
    ++openBoxes;
    // Counted down when it hides: a box waiting inside this one's event loop may then show.
    QObject::connect(&box, &QDialog::finished, [] {
        --openBoxes;
        // The queued empty call is the event that wakes a caller blocked in the wait loop above,
        // so it sees the lower count.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    switch (box.exec()) {
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Ok:
            return IDOK;
        default:
            // Any other result from exec, such as a close that pressed none of the buttons, counts
            // as Cancel for an OK/Cancel box and as OK otherwise.
            return (request.type & MB_TYPEMASK) == MB_OKCANCEL ? IDCANCEL : IDOK;
    }
}

QtMessagePresenter::QtMessagePresenter()
    : previous_(platform::user::setMessageBoxPresenter(presentAnywhere)) {}

QtMessagePresenter::~QtMessagePresenter() {
    // Puts back the presenter that was there before this one was installed.
    platform::user::setMessageBoxPresenter(previous_);
}

}  // namespace ui
