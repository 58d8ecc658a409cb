// A progress component for tests: records every call and can press Esc (post WM_KEYDOWN
// VK_ESCAPE to its display window) once a chosen display reaches a chosen position. It registers
// itself in-process as "progress.dll" for its lifetime; one instance at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/user/modules.h"

namespace progress {

struct EscapePress {
    std::string title;      // the display whose ShowProgress had this title
    std::int32_t position;  // pressed when it reaches this position (0: as soon as it shows)
};

// One ShowProgress ... CloseProgress of the component.
struct DisplayRecord {
    std::string title;
    std::vector<std::int32_t> positions;
    std::optional<std::string> closingText;  // nothing while the display stands
    std::string captionAtClose;              // the display window's caption when it was closed
    bool escapePressed = false;
};

class ScriptedProgress {
public:
    // Called inside each ShowProgress with its title, after the display stands.
    using ShowObserver = std::function<void(const std::string& title)>;

    explicit ScriptedProgress(std::optional<EscapePress> escape = std::nullopt,
                              ShowObserver onShow = {});
    ~ScriptedProgress();
    ScriptedProgress(const ScriptedProgress&) = delete;
    ScriptedProgress& operator=(const ScriptedProgress&) = delete;

    const std::vector<DisplayRecord>& displays() const { return displays_; }
    // True while a display is shown (between ShowProgress and CloseProgress).
    bool showing() const { return window_ != nullptr; }

private:
    static std::span<const platform::user::ModuleExport> exports();
    static void show(const char* title);
    static void setPosition(std::int32_t position);
    static void close(const char* closingText);
    void pressEscapeIfDue(std::int32_t position);

    std::optional<EscapePress> escape_;
    ShowObserver onShow_;
    std::vector<DisplayRecord> displays_;
    HWND window_ = nullptr;
    platform::user::ScopedModule registration_;
};

}  // namespace progress
