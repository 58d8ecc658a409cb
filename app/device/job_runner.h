// The job runner: starts a job on its own thread, reports its progress every 100 ms, closes when
// the job posts its completion or clears jobRunning, and handles the removal of the device. The
// main window's wait dialog and tavroctl are two hosts of it: the host shows caption(), detail()
// and progress(), calls tick() every 100 ms and pumpMessages() often, and stops when closed().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/device/job_state.h"
#include "app/device/player_notice_window.h"
#include "app/device/transfer_context.h"
#include "platform/user/device_notify.h"
#include "platform/user/win32_types.h"

namespace device {

// What the wait window shows for the job in the context.
struct WaitTexts {
    std::string caption;
    std::string detail;
};
WaitTexts waitTextsFor(const TransferContext& context);

inline constexpr int kTimerMilliseconds = 100;

class JobRunner {
public:
    // Starts a thread that runs body; throws when no thread can be started.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    // The runner's window belongs to the calling thread, which must be the one that pumps.
    explicit JobRunner(TransferContext& context, ThreadStarter starter = {});
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // An upload started after this reports its progress in the PC file to watcher.
    void watchUpload(UploadWatcher watcher) { uploadWatcher_ = std::move(watcher); }
    // Starts the job of context.jobKind. False when its thread could not start: the runner is
    // then closed and jobRunning is 0.
    bool start();

    const WaitTexts& texts() const { return texts_; }
    // The progress bar position, 0 to 100.
    int progress() const { return progress_; }
    bool closed() const { return closed_; }
    // The window that the job posts its completion to and device changes arrive at.
    HWND window() const { return notices_.window(); }

    // The 100 ms timer: updates the progress by the job kind, closes once jobRunning is 0.
    void tick();
    // Handles the messages of the runner's window waiting in this thread's queue: the job's
    // completion and device removals.
    void pumpMessages();
    // Asks the job to stop before its next piece, as the clearing of jobRunning does, and a
    // conversion that it runs to stop as Esc stops it; the runner closes once the job has seen
    // it. May be called from any thread while the runner lives.
    void cancel();
    // Whether cancel() stopped the job before it finished its work.
    bool cancelled() const;
    // A device change that the host received by its own means.
    void handleDeviceChange(WPARAM event);
    // Enter and Escape never close the wait window: true for the keys the host must swallow.
    static bool swallowsKey(WPARAM key);

    // For hosts without an event loop of their own: pumps and ticks until closed, calling
    // onProgress after every tick.
    void runUntilClosed(const std::function<void(int progress)>& onProgress = {});

    // Waits for the threads of jobs whose runner closed before they ended (after a removal).
    static void waitForAbandonedJobs();

private:
    void close(bool jobEnded);

    TransferContext& context_;
    ThreadStarter starter_;
    WaitTexts texts_;
    PlayerNoticeWindow notices_;
    std::shared_ptr<JobState> job_;
    UploadWatcher uploadWatcher_;
    std::thread thread_;
    int progress_ = 0;
    bool started_ = false;
    bool closed_ = false;
};

}  // namespace device
