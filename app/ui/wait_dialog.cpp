/*
 * A modal wait window that drives a JobRunner. exec starts the runner, shows its texts and runs
 * two timers: tick advances the runner and the progress bar, and pump hands it messages every 10
 * ms. Either timer accepts the dialog once the runner is closed, and until then the close event is
 * refused. A file-level pointer records the dialog being executed and is restored when exec
 * returns, so nested waits unwind in order.
 */
#include "app/ui/wait_dialog.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "app/res/templates.h"
#include "app/ui/dialog_builder.h"

namespace ui {
namespace {

constexpr int kPumpMilliseconds = 10;
constexpr const char* kGbkFullWidthColon = "\xA3\xBA";

WaitDialog* shown = nullptr;

}  // namespace

QString fromWindowText(const std::string& text) {
    QString result;
    std::size_t from = 0;
    for (auto at = text.find(kGbkFullWidthColon); at != std::string::npos;
         at = text.find(kGbkFullWidthColon, from)) {
        // Each occurrence of the colon constant's two bytes becomes one QChar; only the bytes
        // between occurrences go through the local 8-bit decoding.
        result += QString::fromLocal8Bit(text.substr(from, at - from).c_str());
        result += QChar(0xFF1A);
        from = at + 2;
    }
    result += QString::fromLocal8Bit(text.substr(from).c_str());
    return result;
}

WaitDialog::WaitDialog(device::TransferContext& context, QWidget* parent)
    : QDialog(parent), runner_(context) {
    // Without the close button hint, the title bar has no close button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setModal(true);
    const DialogControls controls = buildDialog(*this, res::kWaitDialog);
    detail_ = controls.as<QLineEdit>(res::kWaitText);
    progress_ = controls.as<QProgressBar>(res::kWaitProgress);
    connect(&timer_, &QTimer::timeout, this, &WaitDialog::tick);
    connect(&pump_, &QTimer::timeout, this, &WaitDialog::pump);
}

WaitDialog* WaitDialog::current() {
    return shown;
}

int WaitDialog::exec() {
    progress_->setValue(0);
    // A runner that fails to start returns Rejected without the window ever showing.
    if (!runner_.start())
        return QDialog::Rejected;
    const auto& texts = runner_.texts();
    setWindowTitle(fromWindowText(texts.caption));
    detail_->setText(fromWindowText(texts.detail));
    timer_.start(device::kTimerMilliseconds);
    pump_.start(kPumpMilliseconds);
    WaitDialog* previous = shown;
    shown = this;
    const int result = QDialog::exec();
    shown = previous;
    timer_.stop();
    pump_.stop();
    return result;
}

void WaitDialog::tick() {
    runner_.tick();
    progress_->setValue(runner_.progress());
    if (runner_.closed())
        accept();
}

void WaitDialog::pump() {
    runner_.pumpMessages();
    if (runner_.closed())
        accept();
}

void WaitDialog::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keys that are not swallowed reach QDialog, where Escape rejects the dialog.
    if ((enter && device::JobRunner::swallowsKey(VK_RETURN)) ||
        (event->key() == Qt::Key_Escape && device::JobRunner::swallowsKey(VK_ESCAPE)))
        return;
    QDialog::keyPressEvent(event);
}

void WaitDialog::closeEvent(QCloseEvent* event) {
    if (!runner_.closed())
        event->ignore();
}

}  // namespace ui
