/*
 * Implements the three progress exports on top of a Qt window. Each display is a pair: a
 * zero-sized platform window created on the calling thread, and a ProgressWindow built on the GUI
 * thread through runOnGuiThread. The pair is kept in display under displayMutex. The Qt window
 * polls the platform window's caption and adopts it as its title, and it turns Esc into a WM_CHAR
 * posted to the platform window. Showing a display closes the previous one first, so at most one
 * exists.
 */
#include "progress/qt_progress.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <array>
#include <mutex>
#include <string>

#include "codec/progress_contract.h"
#include "platform/user/messages.h"
#include "progress/gui_thread.h"

namespace progress::qt {
namespace {

constexpr const char* kWindowClass = "QtProgress";
constexpr int kCaptionPollMilliseconds = 50;
// GetWindowTextA writes at most 255 characters and a NUL; the zero-filled array yields an empty
// string when the call fails.
constexpr int kCaptionBytes = 256;

std::string captionOf(HWND window) {
    std::array<char, kCaptionBytes> text{};
    GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    return text.data();
}

class ProgressWindow : public QWidget {
public:
    // A modal window blocks every window outside its own family: the display joins the family of
    // the modal window of the moment (the main program's wait window), so Esc reaches it.
    ProgressWindow(HWND platformWindow, const QString& title, QWidget* modalWindow)
        : QWidget(modalWindow, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
          platformWindow_(platformWindow),
          label_(new QLabel(title, this)),
          bar_(new QProgressBar(this)) {
        setWindowTitle(title);
        // Showing the window activates it, so it takes the keyboard.
        setAttribute(Qt::WA_ShowWithoutActivating, false);
        bar_->setRange(0, 100);
        bar_->setValue(0);
        auto* layout = new QVBoxLayout(this);
        // Sized by its contents and not resizable, so window managers offer no maximise.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(label_);
        layout->addWidget(bar_);
        label_->setMinimumWidth(260);
        connect(&captionPoll_, &QTimer::timeout, this, &ProgressWindow::mirrorCaption);
        // Polled rather than notified: the caption is set on the platform window, and each tick
        // copies it over when it differs.
        captionPoll_.start(kCaptionPollMilliseconds);
    }

    void setPosition(int position) { bar_->setValue(std::clamp(position, 0, 100)); }

    // The caption the conversion gave the platform window, shown as the title.
    void mirrorCaption() {
        const QString caption = QString::fromLocal8Bit(captionOf(platformWindow_).c_str());
        // An empty caption keeps the current title.
        if (!caption.isEmpty() && caption != windowTitle())
            setWindowTitle(caption);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            // Forwards Esc as a character message to the platform window; the key goes no further
            // in Qt.
            PostMessageA(platformWindow_, WM_CHAR, VK_ESCAPE, 0);
            return;
        }
        QWidget::keyPressEvent(event);
    }
    // The user cannot close the window; only closeDisplay deletes it.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }

private:
    HWND platformWindow_;
    QLabel* label_;
    QProgressBar* bar_;
    QTimer captionPoll_;
};

struct Display {
    HWND platformWindow = nullptr;
    QPointer<ProgressWindow> window;
};

// Guards display, which showProgress, showProgressSetPos, closeDisplay and currentWindow reach
// from different threads.
std::mutex displayMutex;
Display display;

LRESULT displayProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

void closeDisplay() {
    Display closing;
    {
        std::lock_guard lock(displayMutex);
        // The display is swapped out under the lock and used after it, so the wait on the GUI
        // thread never happens with displayMutex held; a GUI-thread call to currentWindow during
        // that wait would otherwise block for good.
        closing = display;
        display = {};
    }
    if (closing.platformWindow == nullptr)
        return;
    QPointer<ProgressWindow> window = closing.window;
    runOnGuiThread([window] {
        // The QPointer is null if Qt has already deleted the window, for example along with its
        // parent.
        if (window) {
            window->mirrorCaption();
            delete window.data();
        }
    });
    DestroyWindow(closing.platformWindow);
}

void showProgress(const char* title) {
    closeDisplay();
    // The static initialiser registers the class once per process; its result is not checked.
    static const WORD registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = displayProcedure;
        windowClass.lpszClassName = kWindowClass;
        return RegisterClassA(&windowClass);
    }();
    (void)registered;
    const std::string text = title ? title : "";
    // With zero size and no visible style, the window is never shown; it only carries the caption
    // and receives Esc.
    HWND platformWindow = CreateWindowExA(0, kWindowClass, text.c_str(), 0, 0, 0, 0, 0, nullptr,
                                          nullptr, nullptr, nullptr);
    QPointer<ProgressWindow> window;
    runOnGuiThread([&] {
        // Parented to the modal window active at this moment, if any; with none, it is top-level
        // and is not centred below.
        window = new ProgressWindow(platformWindow, QString::fromLocal8Bit(text.c_str()),
                                    QApplication::activeModalWidget());
        // Centred over its owner and given the keyboard, so the first Esc reaches it.
        window->adjustSize();
        if (const QWidget* owner = window->parentWidget())
            window->move(owner->frameGeometry().center() - window->rect().center());
        window->show();
        window->raise();
        window->activateWindow();
        window->setFocus();
    });
    // Stored after the GUI work; when there is no application, the window stays null and only the
    // platform window is kept.
    std::lock_guard lock(displayMutex);
    display = {platformWindow, window};
}

void showProgressSetPos(std::int32_t position) {
    std::lock_guard lock(displayMutex);
    QPointer<ProgressWindow> window = display.window;
    if (!window)
        return;
    // Queued and not awaited, so the caller never blocks on the GUI thread; the copied QPointer is
    // checked again when the call runs, in case the window was deleted in between.
    QMetaObject::invokeMethod(
        window.data(),
        [window, position] {
            if (window)
                window->setPosition(position);
        },
        Qt::QueuedConnection);
}

// The closing text is ignored.
void closeProgress(const char*) {
    closeDisplay();
}

const std::array<platform::user::ModuleExport, 3> kExports{{
    {kShowProgress, reinterpret_cast<FARPROC>(&showProgress)},
    {kShowProgressSetPos, reinterpret_cast<FARPROC>(&showProgressSetPos)},
    {kCloseProgress, reinterpret_cast<FARPROC>(&closeProgress)},
}};

}  // namespace

std::span<const platform::user::ModuleExport> Exports() {
    return kExports;
}

// The pointer is read under the lock, but the window may be deleted once this returns.
QWidget* currentWindow() {
    std::lock_guard lock(displayMutex);
    return display.window.data();
}

}  // namespace progress::qt
