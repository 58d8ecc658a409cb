/*
 * Loads the codec library for a single call, looks up the named export, and runs it on a source
 * and a destination path. While the export runs, a stop request becomes an Esc character posted to
 * the calling thread's message queue. LoadedModule unloads the library on every return path.
 */
#include "app/device/codec_call.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "platform/user/messages.h"
#include "platform/user/modules.h"

namespace device {

namespace {

using ConversionFn = int (*)(const char*, const char*);

constexpr WPARAM kEscapeCharacter = 27;

class LoadedModule {
public:
    explicit LoadedModule(const std::string& name) : module_(LoadLibraryA(name.c_str())) {}
    ~LoadedModule() {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

}  // namespace

int callCodec(const std::string& library, const std::string& function, const std::string& source,
              const std::string& destination, CancellationToken* stop) {
    std::error_code error;
    // Recorded before the load, so that a failure removes only a destination this call could have
    // created. The error_code keeps filesystem errors from throwing.
    const bool existedBefore = std::filesystem::exists(destination, error);
    const auto removeOwnDestination = [&] {
        if (!existedBefore)
            std::filesystem::remove(destination, error);
    };
    LoadedModule module(library);
    if (module.get() == nullptr) {
        showApplicationBox(formatText(text::kCannotLoadDll, library));
        removeOwnDestination();
        return 1;
    }
    const auto convert = procAs<ConversionFn>(GetProcAddress(module.get(), function.c_str()));
    if (convert == nullptr) {
        showApplicationBox(formatText(text::kCannotFindFunction, function, library));
        removeOwnDestination();
        return 1;
    }
    // A stop that is already requested skips the codec and yields 0, leaving the destination
    // untouched.
    if (stop != nullptr && stop->stopRequested())
        return 0;
    // The codec polls this thread's queue for the Esc character between its work units.
    std::optional<StopCallback> escape;
    if (stop != nullptr)
        escape.emplace(*stop, [thread = GetCurrentThreadId()] {
            PostThreadMessageA(thread, WM_CHAR, kEscapeCharacter, 0);
        });
    const int result = convert(source.c_str(), destination.c_str());
    // Destroying the callback here unregisters it before the final check, so no Esc is posted
    // after the codec has returned.
    escape.reset();
    // The codec empties the queue once as it starts: a stop requested before its first poll
    // finds no Esc, and is told here.
    return stop != nullptr && stop->stopRequested() ? 0 : result;
}

}  // namespace device
