// Transform.dll for the lifetime of the object, as the main program loads it for one conversion.
#pragma once

#include "platform/user/modules.h"

namespace transform::testing {

using EntryPoint = int (*)(const char* inputPath, const char* outputPath);

class CodecLibrary {
public:
    CodecLibrary() : module_(LoadLibraryA("Transform.dll")) {}
    ~CodecLibrary() {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    CodecLibrary(const CodecLibrary&) = delete;
    CodecLibrary& operator=(const CodecLibrary&) = delete;

    EntryPoint entry(const char* name) const {
        return module_ == nullptr ? nullptr : procAs<EntryPoint>(GetProcAddress(module_, name));
    }

private:
    HMODULE module_;
};

}  // namespace transform::testing
