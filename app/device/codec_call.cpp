#include "app/device/codec_call.h"

#include <filesystem>
#include <system_error>

#include "app/device/message_boxes.h"
#include "app/device/message_texts.h"
#include "platform/user/modules.h"

namespace device {

namespace {

using ConversionFn = int (*)(const char*, const char*);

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
              const std::string& destination) {
    std::error_code error;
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
    return convert(source.c_str(), destination.c_str());
}

}  // namespace device
