// Message boxes of the platform as Qt dialogs: captions and icons of the two kinds of box, and a
// box asked for on a worker thread shown modally on the GUI thread while the worker waits.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

#include "app/device/message_boxes.h"
#include "app/ui/message_presenter.h"

class MessagePresenterTest : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs the kind of box with what the dialog must show. The platform's error box
    // carries a critical icon under "Error", and the application's box has no icon and "Tavro" as
    // its caption.
    void boxesOfBothKinds_data() {
        QTest::addColumn<bool>("system");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("icon");
        QTest::newRow("system error box") << true << "Error" << int(QMessageBox::Critical);
        QTest::newRow("application box") << false << "Tavro" << int(QMessageBox::NoIcon);
    }

    void boxesOfBothKinds() {
        QFETCH(bool, system);
        QFETCH(QString, caption);
        QFETCH(int, icon);
        ui::QtMessagePresenter presenter;
        QString seenCaption;
        QString seenText;
        int seenIcon = -1;
        // The show calls below block in the box's own modal loop, so this zero-delay timer fires
        // only once that loop runs. It records the box's caption, text and icon, then clicks Ok,
        // which lets the show call return.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            seenCaption = box->windowTitle();
            seenText = box->text();
            seenIcon = box->icon();
            box->button(QMessageBox::Ok)->click();
        });
        if (system)
            device::showSystemBox("In pipe open error!", MB_OK | MB_ICONERROR);
        else
            device::showApplicationBox("No Current Card!");
        // These checks run after the box has closed, so they compare what the timer recorded.
        QCOMPARE(seenCaption, caption);
        QCOMPARE(seenText, system ? QStringLiteral("In pipe open error!")
                                  : QStringLiteral("No Current Card!"));
        QCOMPARE(seenIcon, icon);
    }

    void aWorkersBoxIsModalOnTheGuiThreadAndBlocksTheWorker() {
        ui::QtMessagePresenter presenter;
        std::atomic<int> answer = 0;
        std::atomic<bool> returned = false;
        bool onGuiThread = false;
        bool modal = false;
        bool workerWaited = false;
        int polls = 0;
        // The box runs its own event loop on this thread; the timer acts as the user inside it.
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The timer waits for the fifth tick with a box up, about 250 ms at the 50 ms
            // interval. That gives the worker time to return if the call did not block, so the
            // returned flag read below shows whether it waited.
            if (box == nullptr || ++polls < 5)
                return;
            onGuiThread = box->thread() == QApplication::instance()->thread();
            modal = box->isModal();
            workerWaited = !returned.load();
            user.stop();
            // The click must come last: it ends the box's loop and releases the worker with
            // IDCANCEL.
            box->button(QMessageBox::Cancel)->click();
        });
        user.start(50);
        QThread* worker = QThread::create([&] {
            answer = device::showApplicationBox("Replace The Existing File a.mp3?", MB_OKCANCEL);
            returned = true;
        });
        worker->start();
        // QTRY_VERIFY_WITH_TIMEOUT runs this thread's event loop while it polls, so the worker's
        // box can appear here; ten seconds bounds a hang.
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 10000);
        QVERIFY(onGuiThread);
        QVERIFY(modal);
        QVERIFY(workerWaited);
        QCOMPARE(answer.load(), IDCANCEL);
        // The flag may be set before the thread has finished, so the test waits for it before
        // deleting the QThread.
        worker->wait();
        delete worker;
    }
};

QTEST_MAIN(MessagePresenterTest)
#include "message_presenter_test.moc"
