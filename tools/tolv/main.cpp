// tolv: the codec library's conversions from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/user/message_box.h"
#include "platform/user/modules.h"
#include "progress/terminal_progress.h"
#include "tools/tolv/codec_choice.h"

namespace {

constexpr const char* kLibraryName = "Transform.dll";
constexpr int kSucceeded = 0;
constexpr int kFailed = 1;

using ConversionEntry = int (*)(const char* input, const char* output);

// Owns a loaded module for the duration of one conversion.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const char* name) : module_(LoadLibraryA(name)) {}
    ~LoadedLibrary() {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    HMODULE get() const { return module_; }

private:
    HMODULE module_;
};

int runConversion(const tolv::Conversion& conversion) {
    const platform::user::ScopedModule progressComponent("progress.dll",
                                                         progress::terminal::Exports());
    const LoadedLibrary library(kLibraryName);
    if (library.get() == nullptr) {
        std::fprintf(stderr, "tolv: Can not load DLL file %s\n", kLibraryName);
        return kFailed;
    }
    const auto entry =
        procAs<ConversionEntry>(GetProcAddress(library.get(), conversion.exportName.c_str()));
    if (entry == nullptr) {
        std::fprintf(stderr,
                     "tolv: Can not find function %s in file %s (this format is not available)\n",
                     conversion.exportName.c_str(), kLibraryName);
        return kFailed;
    }
    if (entry(conversion.input.c_str(), conversion.output.c_str()) != 1) {
        std::fprintf(stderr, "tolv: %s did not complete\n", conversion.exportName.c_str());
        return kFailed;
    }
    return kSucceeded;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const tolv::ParsedCommand command = tolv::ParseCommand(arguments);
    switch (command.kind) {
        case tolv::ParsedCommand::Kind::help:
            std::fputs(tolv::HelpText().c_str(), stdout);
            return kSucceeded;
        case tolv::ParsedCommand::Kind::usageError:
            std::fprintf(stderr, "tolv: %s\n\n%s", command.error.c_str(), tolv::HelpText().c_str());
            return kFailed;
        case tolv::ParsedCommand::Kind::convert:
            break;
    }
    return runConversion(command.conversion);
}
