/*
 * Registers the same three progress exports as the Qt component, but records what a conversion
 * does with them instead of showing anything. The static export functions reach the one live
 * instance through current, so only one instance may exist at a time. Each show opens a
 * DisplayRecord and an unshown platform window. Positions are appended to the latest record, and
 * close stores the closing text and the window's caption. An optional EscapePress posts Esc once,
 * when a display with a given title reaches a given position.
 */
#include "progress/scripted_progress.h"

#include <array>
#include <stdexcept>

#include "codec/progress_contract.h"
#include "platform/user/messages.h"

namespace progress {
namespace {

constexpr const char* kWindowClass = "ScriptedProgress";
constexpr int kCaptionCapacity = 256;

ScriptedProgress* current = nullptr;

LRESULT displayProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

ScriptedProgress::ScriptedProgress(std::optional<EscapePress> escape, ShowObserver onShow)
    : escape_(std::move(escape)),
      onShow_(std::move(onShow)),
      registration_(kModuleName, exports()) {
    // The static exports take no instance argument, so they can serve only one registered
    // instance.
    if (current != nullptr)
        throw std::logic_error("only one scripted progress component at a time");
    current = this;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = displayProcedure;
    windowClass.lpszClassName = kWindowClass;
    RegisterClassA(&windowClass);
}

ScriptedProgress::~ScriptedProgress() {
    if (window_ != nullptr)
        DestroyWindow(window_);
    current = nullptr;
}

void ScriptedProgress::show(const char* title) {
    ScriptedProgress& self = *current;
    DisplayRecord shown;
    shown.title = title ? title : "";
    self.displays_.push_back(std::move(shown));
    self.window_ =
        CreateWindowExA(0, kWindowClass, title, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Position 0 at show lets an Esc planned for position 0 fire before any position is reported.
    self.pressEscapeIfDue(0);
    if (self.onShow_)
        self.onShow_(self.displays_.back().title);
}

void ScriptedProgress::setPosition(std::int32_t position) {
    ScriptedProgress& self = *current;
    if (!self.displays_.empty())
        self.displays_.back().positions.push_back(position);
    self.pressEscapeIfDue(position);
}

void ScriptedProgress::close(const char* closingText) {
    ScriptedProgress& self = *current;
    if (self.displays_.empty())
        return;
    DisplayRecord& shown = self.displays_.back();
    shown.closingText = closingText ? closingText : "";
    std::array<char, kCaptionCapacity> caption{};
    // Read before DestroyWindow, so the record keeps the caption the conversion last set.
    GetWindowTextA(self.window_, caption.data(), static_cast<int>(caption.size()));
    shown.captionAtClose = caption.data();
    DestroyWindow(self.window_);
    self.window_ = nullptr;
}

void ScriptedProgress::pressEscapeIfDue(std::int32_t position) {
    if (!escape_ || displays_.empty() || window_ == nullptr)
        return;
    DisplayRecord& shown = displays_.back();
    // Fires at most once per display, only on an exact title match, at the first reported position
    // at or above the planned one. Example: with title "A" planned at 50, positions 40 then 60
    // post Esc at 60, and a later 70 does not post it again.
    if (shown.escapePressed || shown.title != escape_->title || position < escape_->position)
        return;
    shown.escapePressed = true;
    // Posted as WM_KEYDOWN to the platform window, without waiting for it to be handled.
    PostMessageA(window_, WM_KEYDOWN, VK_ESCAPE, 0);
}

std::span<const platform::user::ModuleExport> ScriptedProgress::exports() {
    static const std::array<platform::user::ModuleExport, 3> table{{
        {kShowProgress, reinterpret_cast<FARPROC>(&ScriptedProgress::show)},
        {kShowProgressSetPos, reinterpret_cast<FARPROC>(&ScriptedProgress::setPosition)},
        {kCloseProgress, reinterpret_cast<FARPROC>(&ScriptedProgress::close)},
    }};
    return table;
}

}  // namespace progress
