#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <memory>

namespace progress::qt {

// Runs work on the GUI thread and waits until it has run, or until its event was dropped unrun
// (the application going away). The wait is on an atomic flag in this code rather than on Qt's
// blocking connection, whose semaphore inside Qt the thread checker cannot see: so what the work
// wrote is ordered before what the caller reads next, for the checker as for the processor.
// False when there is no application to run it on.
template <typename Work>
bool runOnGuiThread(Work&& work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return false;
    if (QThread::currentThread() == app->thread()) {
        work();
        return true;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto raise = [](std::atomic<bool>& flag) {
        flag.store(true, std::memory_order_release);
        flag.notify_all();
    };
    // Raised on the GUI thread once the work has run; and when the last copy of the posted function
    // is destroyed, for an event dropped unrun (that may happen on any thread, so it cannot be
    // what orders the work's writes before the caller's reads).
    std::shared_ptr<void> raiseOnRelease(nullptr, [done, raise](void*) { raise(*done); });
    QMetaObject::invokeMethod(
        app,
        [&work, done, raise, release = std::move(raiseOnRelease)] {
            work();
            raise(*done);
        },
        Qt::QueuedConnection);
    done->wait(false, std::memory_order_acquire);
    return true;
}

}  // namespace progress::qt
