// The Qt progress component: shown on the GUI thread for a conversion on a worker thread; Esc in
// it reaches the worker's queue as WM_CHAR 27, and the worker's caption shows in its title.
#include <QProgressBar>
#include <QTest>
#include <QThread>

#include <atomic>
#include <future>
#include <string>

#include "codec/progress_contract.h"
#include "platform/user/messages.h"
#include "progress/qt_progress.h"

namespace {

// Looks up an entry point by name in the component's export table; a name that is not there yields
// null, which the QVERIFY below reports.
FARPROC exported(const char* name) {
    for (const auto& entry : progress::qt::Exports())
        if (std::string(entry.name) == name)
            return entry.address;
    return nullptr;
}

}  // namespace

class QtProgressTest : public QObject {
    Q_OBJECT
private slots:
    void escapeReachesTheWorkerAndItsCaptionShows() {
        const auto show = procAs<progress::ShowProgressFn>(exported(progress::kShowProgress));
        const auto setPos =
            procAs<progress::ShowProgressSetPosFn>(exported(progress::kShowProgressSetPos));
        const auto close = procAs<progress::CloseProgressFn>(exported(progress::kCloseProgress));
        QVERIFY(show && setPos && close);

        std::atomic<bool> shown = false;
        std::atomic<bool> escapeSeen = false;
        std::promise<void> mayClose;
        std::future<void> closing = mayClose.get_future();
        // The worker plays the conversion: it opens the window, sets the bar, pumps its own queue
        // until the forwarded Escape arrives, and closes only when the test allows it.
        QThread* worker = QThread::create([&] {
            show("TOLV3200 Encoding ...");
            setPos(37);
            shown = true;
            // The conversion's message loop: waits for the key the window forwards.
            MSG msg{};
            // GetMessageA returns 0 on WM_QUIT and -1 on error, and either one also ends the loop.
            while (!escapeSeen && GetMessageA(&msg, nullptr, 0, 0) > 0) {
                if (msg.message == WM_CHAR && msg.wParam == VK_ESCAPE) {
                    escapeSeen = true;
                    // The title is changed from the worker's thread, and the test expects to see
                    // it on the Qt window.
                    SetWindowTextA(GetActiveWindow(), "Exit Succeed");
                }
            }
            // Without this wait the window could close before the test has checked the new title.
            closing.wait();
            close("Exit ...");
        });
        worker->start();
        QTRY_VERIFY(shown.load());
        QWidget* window = progress::qt::currentWindow();
        QVERIFY(window != nullptr);
        QCOMPARE(window->windowTitle(), QStringLiteral("TOLV3200 Encoding ..."));
        // QTRY_COMPARE keeps the event loop running while it polls, so a position that reaches the
        // bar later still passes.
        QTRY_COMPARE(window->findChild<QProgressBar*>()->value(), 37);
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(escapeSeen.load());
        QTRY_COMPARE(window->windowTitle(), QStringLiteral("Exit Succeed"));
        mayClose.set_value();
        QTRY_VERIFY(worker->isFinished());
        // Once close has returned, no current window may remain.
        QVERIFY(progress::qt::currentWindow() == nullptr);
        delete worker;
    }
};

QTEST_MAIN(QtProgressTest)
#include "qt_progress_test.moc"
