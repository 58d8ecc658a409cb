/*
 * Waits for job threads a removal left running while the GUI thread keeps handling events. Without
 * an application object it simply waits on the calling thread.
 */
#include "app/ui/left_jobs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <atomic>
#include <thread>

#include "app/device/job_runner.h"

namespace ui {

void finishJobsLeftBehind() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        device::JobRunner::waitForAbandonedJobs();
        return;
    }
    std::atomic<bool> joined = false;
    std::thread joiner([&] {
        device::JobRunner::waitForAbandonedJobs();
        joined = true;
        // Wakes the loop below even when it has just gone to sleep.
        QMetaObject::invokeMethod(
            app, [] {}, Qt::QueuedConnection);
    });
    // The flag is checked after each batch of events, and the queued empty call makes sure one
    // more event arrives once it is set.
    while (!joined)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    joiner.join();
}

}  // namespace ui
