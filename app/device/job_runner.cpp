/*
 * Runs one device job on its own thread and feeds its progress and outcome back into the
 * TransferContext. start copies the context into a shared JobState and hands it, with the notice
 * window, to the job function picked by the job kind. The host then calls tick, which sets the
 * progress and closes once jobRunning is 0, and pumpMessages, which closes on the job's completion
 * message or handles a device removal. close joins a thread whose job ended, or parks it for
 * waitForAbandonedJobs, then copies the job's reports into the context.
 */
#include "app/device/job_runner.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "app/device/device_link.h"
#include "app/device/jobs.h"
#include "app/device/message_texts.h"
#include "platform/user/messages.h"

namespace device {

namespace {

constexpr const char* kWindowClass = "TavroJobRunner";

// Threads of jobs that went on after their runner closed.
struct AbandonedJobs {
    std::mutex mutex;
    std::vector<std::thread> threads;
};

// A function-local static, built on first use and shared by every runner.
AbandonedJobs& abandonedJobs() {
    static AbandonedJobs jobs;
    return jobs;
}

// The caption chosen by the present medium; a later flag wins, none keeps the fallback.
const char* byPresentMedium(const TransferContext& context, const char* fallback,
                            const std::array<const char*, 3>& texts) {
    // With SMC and MMC both present, the MMC text wins.
    const char* chosen = fallback;
    for (int medium = kFlash; medium <= kMmc; ++medium)
        if (context.mediumPresent[medium] != 0)
            chosen = texts[static_cast<std::size_t>(medium - 1)];
    return chosen;
}

// A kind outside the switch gives nullptr, which start treats as a job that cannot start.
void (*jobFor(JobKind kind))(JobState&, HWND) {
    switch (kind) {
        case JobKind::upload:
            return uploadJob;
        case JobKind::download:
            return downloadJob;
        case JobKind::deleteFile:
            return deleteJob;
        case JobKind::format:
            return formatJob;
    }
    return nullptr;
}

// The default starter; std::thread throws std::system_error when no thread can be created, which
// start catches.
std::thread startThread(std::function<void()> body) {
    return std::thread(std::move(body));
}

// The added 1 keeps a zero total from dividing by zero, and it keeps a full transfer below 100:
// 100 of 100 gives 10000 / 101 = 99.
int percentOf(std::uint64_t done, std::uint64_t total) {
    return static_cast<int>(done * 100 / (total + 1));
}

}  // namespace

WaitTexts waitTextsFor(const TransferContext& context) {
    WaitTexts texts{text::kTemplateCaption, {}};
    switch (context.jobKind) {
        case JobKind::upload:
            texts.caption = text::kUploadCaption;
            texts.detail = context.currentDeviceFile + text::kUploadArrow + context.pcFilePath;
            break;
        case JobKind::download:
            texts.caption = byPresentMedium(context, text::kTemplateCaption,
                                            {text::kDownloadFlashCaption, text::kDownloadSmcCaption,
                                             text::kDownloadMmcCaption});
            texts.detail = context.pcFilePath;
            break;
        case JobKind::deleteFile:
            texts.caption = byPresentMedium(
                context, text::kTemplateCaption,
                {text::kDeleteFlashCaption, text::kDeleteSmcCaption, text::kDeleteMmcCaption});
            texts.detail = std::string(text::kDeleteDetailPrefix) + context.currentDeviceFile;
            break;
        case JobKind::format:
            texts.caption = text::kFormatCaption;
            texts.detail = byPresentMedium(
                context, "",
                {text::kFormatFlashDetail, text::kFormatSmcDetail, text::kFormatMmcDetail});
            break;
    }
    return texts;
}

// Without a starter, threads come from std::thread.
JobRunner::JobRunner(TransferContext& context, ThreadStarter starter)
    : context_(context),
      starter_(starter ? std::move(starter) : ThreadStarter(startThread)),
      notices_(kWindowClass, text::kTemplateCaption) {}

// A runner that started but never closed closes as not ended, so a running thread is parked rather
// than joined.
JobRunner::~JobRunner() {
    if (started_ && !closed_)
        close(false);
}

bool JobRunner::start() {
    texts_ = waitTextsFor(context_);
    progress_ = 0;
    job_ = std::make_shared<JobState>(JobInputs::from(context_));
    // The outcome stays a player failure until close stores the job's own.
    context_.jobOutcome = failure(OutcomeCode::playerFailed);
    job_->jobRunning = context_.jobRunning;
    job_->setUploadWatcher(uploadWatcher_);
    started_ = true;
    const auto job = jobFor(context_.jobKind);
    // A runner without a window could never receive the completion, so it does not start the job.
    if (notices_.window() == nullptr || job == nullptr) {
        close(false);
        context_.jobRunning = 0;
        return false;
    }
    try {
        // The lambda holds its own shared_ptr to the state, so an abandoned thread keeps its state
        // after the runner is gone.
        thread_ =
            starter_([state = job_, window = notices_.window(), job] { job(*state, window); });
    } catch (const std::exception&) {
        close(false);
        context_.jobRunning = 0;
        return false;
    }
    return true;
}

void JobRunner::tick() {
    if (closed_ || !job_)
        return;
    const JobState& job = *job_;
    switch (context_.jobKind) {
        case JobKind::upload:
            progress_ = percentOf(job.bytesDone, job.pcFileSize);
            break;
        case JobKind::download: {
            const std::uint32_t size = job.pcFileSize;
            const std::uint32_t left = job.transferLength;
            // Download progress is the part already sent: a size of 2000 with 500 left gives 1500
            // × 100 / 2001 = 74.
            progress_ = percentOf(left <= size ? size - left : 0, size);
            break;
        }
        case JobKind::deleteFile:
            // A delete has no byte count: the bar steps 10 a tick up to 100, stopping once the job
            // reports kStatusDone.
            progress_ = context_.deleteTick;
            if (context_.deleteTick < 100 && job.statusCode != kStatusDone)
                context_.deleteTick += 10;
            break;
        case JobKind::format:
            progress_ = job.statusCode;
            break;
    }
    progress_ = std::clamp(progress_, 0, 100);
    if (job.jobRunning == 0)
        close(true);
}

void JobRunner::pumpMessages() {
    MSG message{};
    // Only messages for the runner's own window are taken, and the loop stops as soon as the
    // runner closes.
    while (!closed_ && PeekMessageA(&message, notices_.window(), 0, 0, PM_REMOVE)) {
        if (message.message == kJobCompleteMessage)
            close(true);
        else if (message.message == WM_DEVICECHANGE)
            handleDeviceChange(message.wParam);
    }
}

void JobRunner::cancel() {
    if (!job_)
        return;
    job_->cancellation().requestStop(CancellationToken::kCancelled);
    // A job that has finished its work keeps its report.
    if (!job_->cancellation().finished())
        job_->jobRunning = 0;
}

bool JobRunner::cancelled() const {
    return job_ && job_->cancellation().stopRequested();
}

void JobRunner::handleDeviceChange(WPARAM event) {
    if (closed_ || !job_)
        return;
    if (event != DBT_DEVICEREMOVEPENDING && event != DBT_DEVICEREMOVECOMPLETE)
        return;
    // While skipRefresh is set, a further removal event (pending then complete) is ignored.
    if (context_.skipRefresh != 0)
        return;
    context_.skipRefresh = 1;
    // An upload's borrowed link and pipe are taken back, told to close the pipes and released
    // before the runner closes without waiting.
    if (JobState::UploadLoan loan = job_->takeUpload(); loan) {
        loan.link->sendCommandOnHandle(loan.pipe.get(), kRequestClosePipes, 0, 0);
        loan.pipe.reset();
        loan.link.reset();
    }
    close(false);
}

bool JobRunner::swallowsKey(WPARAM key) {
    return key == VK_RETURN || key == VK_ESCAPE;
}

void JobRunner::runUntilClosed(const std::function<void(int)>& onProgress) {
    using Clock = std::chrono::steady_clock;
    constexpr auto period = std::chrono::milliseconds(kTimerMilliseconds);
    constexpr auto poll = std::chrono::milliseconds(5);
    auto nextTick = Clock::now() + period;
    while (!closed_) {
        pumpMessages();
        if (closed_)
            break;
        if (Clock::now() >= nextTick) {
            tick();
            // nextTick moves by whole periods, so after a stall the missed ticks run back to back
            // without sleeping.
            nextTick += period;
            if (onProgress)
                onProgress(progress_);
            continue;
        }
        std::this_thread::sleep_for(poll);
    }
}

void JobRunner::waitForAbandonedJobs() {
    std::vector<std::thread> threads;
    {
        auto& jobs = abandonedJobs();
        std::lock_guard lock(jobs.mutex);
        // The threads are swapped out under the lock and joined outside it, so a runner parking a
        // thread meanwhile is not held up by the joins.
        threads.swap(jobs.threads);
    }
    for (auto& thread : threads)
        thread.join();
}

void JobRunner::close(bool jobEnded) {
    if (closed_)
        return;
    closed_ = true;
    if (thread_.joinable()) {
        if (jobEnded) {
            thread_.join();
        } else {
            auto& jobs = abandonedJobs();
            std::lock_guard lock(jobs.mutex);
            // The parked thread goes on writing only into its own JobState, which its lambda keeps
            // alive.
            jobs.threads.push_back(std::move(thread_));
        }
    }
    if (!job_)
        return;
    // The job's reports go back into the context; a job that goes on after this writes only into
    // its own state.
    context_.bytesDone = job_->bytesDone;
    context_.pcFileSize = job_->pcFileSize;
    context_.transferLength = job_->transferLength;
    context_.jobRunning = job_->jobRunning;
    context_.statusPacket = job_->statusPacket();
    context_.pcFilePath = job_->pcFilePath();
    context_.convertOnTransfer = job_->convert() ? 1 : 0;
    // A runner closed before its job ended (the removal, or a job that never started) reports
    // that; otherwise the job's own outcome.
    if (jobEnded)
        context_.jobOutcome = job_->outcome();
    else
        context_.jobOutcome =
            failure(context_.skipRefresh != 0 ? OutcomeCode::removed : OutcomeCode::playerFailed);
    // A job that asked for a fresh listing clears skipRefresh, so the host's next refresh is not
    // skipped.
    if (job_->refreshWanted)
        context_.skipRefresh = 0;
}

}  // namespace device
