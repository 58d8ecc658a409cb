/*
 * Keeps one process-wide set of progress counters and turns each reported unit of work into
 * whole-percent position updates and a single Esc poll.
 */
#include "codec/frame/progress_report.h"

#include "platform/user/messages.h"

namespace transform {
namespace {

constexpr WPARAM kEscapeCharacter = 27;
constexpr float kPercent = 0.01f;

}  // namespace

ProgressCounters& Progress() {
    // A function-local static: created on first use and shared by every caller in the process.
    static ProgressCounters counters;
    return counters;
}

void ResetProgress() {
    Progress() = ProgressCounters{};
}

bool PollForEscape() {
    MSG msg{};
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) == FALSE)
        return false;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    if (msg.message != WM_CHAR || msg.wParam != kEscapeCharacter)
        return false;
    if (const HWND active = GetActiveWindow(); active != nullptr)
        SetWindowTextA(active, "Exit Succeed");
    return true;
}

int ReportProgress(std::int64_t done, double total, progress::ShowProgressSetPosFn setPosition) {
    ProgressCounters& counters = Progress();
    counters.done = done;
    counters.total = total;
    // The step and the comparison are in single precision.
    float step = static_cast<float>(total) * kPercent;
    // A total of 0 gives a step of 0; using 1 keeps the division below finite.
    if (step == 0.0f)
        step = 1.0f;
    const auto doneValue = static_cast<float>(done);
    // At most one position is sent per call, even past several percents: total 1000 gives step 10,
    // and done 35 with positionSteps 0 sends 3 and sets positionSteps to 1.
    if (doneValue > static_cast<float>(counters.positionSteps) * step) {
        ++counters.positionSteps;
        setPosition(static_cast<std::int32_t>(doneValue / step));
    }
    return PollForEscape() ? 0 : 1;
}

}  // namespace transform
