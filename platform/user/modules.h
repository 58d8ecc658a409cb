// Module loading. "Name.dll" maps to libName.so beside the executable (or in ../lib, the build
// layout); a host may register an in-process module under a DLL name, which LoadLibraryA then
// returns as an already-loaded module.
#pragma once

#include <span>
#include <string>

#include "platform/user/win32_types.h"

inline constexpr DWORD MAX_PATH = 260;

extern "C" {
HMODULE LoadLibraryA(LPCSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
// The full path of the executable (a null module); a loaded module's path is not told
// (ERROR_MOD_NOT_FOUND). A path that does not fit is cut to size - 1 characters with its null,
// returns size and sets ERROR_INSUFFICIENT_BUFFER; 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
}

namespace platform::user {

struct ModuleExport {
    const char* name;
    FARPROC address;
};

// Registers an in-process module under a DLL name (case-insensitive), replacing any earlier
// registration of that name. The export table must outlive the registration.
void registerModule(const std::string& dllName, std::span<const ModuleExport> exports);
void unregisterModule(const std::string& dllName);

// Registers a module for the lifetime of the object.
class ScopedModule {
public:
    ScopedModule(std::string dllName, std::span<const ModuleExport> exports);
    ~ScopedModule();
    ScopedModule(const ScopedModule&) = delete;
    ScopedModule& operator=(const ScopedModule&) = delete;

private:
    std::string name_;
};

// The shared-library file that a DLL name maps to ("Transform.dll" -> "libTransform.so").
std::string sharedLibraryName(const std::string& dllName);

// Modules loaded and not yet freed in this process, in-process ones included (for tests).
int loadedModuleCount();

}  // namespace platform::user

template <typename Fn>
Fn procAs(FARPROC proc) {
    return reinterpret_cast<Fn>(proc);
}
