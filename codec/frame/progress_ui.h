// The progress component of one job: "progress.dll" loaded and its three functions looked up.
// The component is freed when the binding ends, on every path.
#pragma once

#include <optional>

#include "codec/progress_contract.h"
#include "platform/user/win32_types.h"

namespace transform {

class ProgressUi {
public:
    // Loads the component and looks up its functions; shows the reason and returns nothing
    // when that fails.
    static std::optional<ProgressUi> Bind();

    ProgressUi(ProgressUi&& other) noexcept;
    ProgressUi& operator=(ProgressUi&&) = delete;
    ProgressUi(const ProgressUi&) = delete;
    ProgressUi& operator=(const ProgressUi&) = delete;
    ~ProgressUi();

    void Show(const char* title) const { show_(title); }
    void SetPosition(std::int32_t position) const { setPosition_(position); }
    void Close(const char* closingText) const { close_(closingText); }
    progress::ShowProgressSetPosFn setPositionFunction() const { return setPosition_; }

private:
    ProgressUi(HMODULE module, progress::ShowProgressFn show,
               progress::ShowProgressSetPosFn setPosition, progress::CloseProgressFn close);

    HMODULE module_;
    progress::ShowProgressFn show_;
    progress::ShowProgressSetPosFn setPosition_;
    progress::CloseProgressFn close_;
};

}  // namespace transform
