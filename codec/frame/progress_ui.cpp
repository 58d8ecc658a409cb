/*
 * Binds the progress component at runtime. Bind loads the module and resolves its show,
 * set-position and close entry points, then either returns a ProgressUi that owns the module
 * handle or reports the failure in a message box. The destructor frees the module, and the move
 * constructor clears the source's handle so that only one object frees it.
 */
#include "codec/frame/progress_ui.h"

#include <utility>

#include "codec/frame/library_message.h"
#include "platform/user/modules.h"

namespace transform {

std::optional<ProgressUi> ProgressUi::Bind() {
    const HMODULE module = LoadLibraryA(progress::kModuleName);
    if (module == nullptr) {
        ShowMessage(FormatText("Can not load DLL file %s", progress::kModuleName));
        return std::nullopt;
    }
    const auto show =
        procAs<progress::ShowProgressFn>(GetProcAddress(module, progress::kShowProgress));
    const auto close =
        procAs<progress::CloseProgressFn>(GetProcAddress(module, progress::kCloseProgress));
    const auto setPosition = procAs<progress::ShowProgressSetPosFn>(
        GetProcAddress(module, progress::kShowProgressSetPos));

    // Each missing function replaces the text of the one before, in this order, so the message
    // names the last missing one.
    const char* missing = nullptr;
    if (close == nullptr)
        missing = progress::kCloseProgress;
    if (setPosition == nullptr)
        missing = progress::kShowProgressSetPos;
    if (show == nullptr)
        missing = progress::kShowProgress;
    if (missing != nullptr) {
        ShowMessage(
            FormatText("Can not find function %s in file %s", missing, progress::kModuleName));
        // The module is freed here because no ProgressUi exists yet to free it when destroyed.
        FreeLibrary(module);
        return std::nullopt;
    }
    return ProgressUi(module, show, setPosition, close);
}

ProgressUi::ProgressUi(HMODULE module, progress::ShowProgressFn show,
                       progress::ShowProgressSetPosFn setPosition, progress::CloseProgressFn close)
    : module_(module), show_(show), setPosition_(setPosition), close_(close) {}

ProgressUi::ProgressUi(ProgressUi&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      show_(other.show_),
      setPosition_(other.setPosition_),
      close_(other.close_) {}

ProgressUi::~ProgressUi() {
    if (module_ != nullptr)
        FreeLibrary(module_);
}

}  // namespace transform
