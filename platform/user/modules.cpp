/*
 * Loads modules for LoadLibraryA from two sources: export tables that a host registered in-process
 * under a DLL name, and shared libraries opened with dlopen along a fixed search order. One
 * mutex-guarded state holds both the registrations and the list of loaded records. Each record is
 * keyed by its lower-case name with an "inproc:" prefix, or by its path (canonicalised when it was
 * found on disk), so loading the same module twice adds a reference instead of a record. The
 * HMODULE handed out is the record's address. GetProcAddress and FreeLibrary find the record again
 * by comparing that address with each list entry.
 */
#include "platform/user/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/library_folder.h"
#include "common/text.h"
#include "platform/user/messages.h"

namespace fs = std::filesystem;

namespace {

// One loaded module: either library holds a dlopen handle and exports is empty, or library is null
// and exports is the registered table; GetProcAddress chooses dlsym or a table search by which one
// is set.
struct LoadedModule {
    std::string key;  // lower-case DLL name, or the resolved path of a shared library
    void* library = nullptr;
    std::span<const platform::user::ModuleExport> exports;
    // LoadLibraryA calls not yet matched by FreeLibrary; the record is erased when this falls to
    // 0.
    int references = 0;
};

// Registration never touches loaded, so unregistering a name leaves an already-loaded record of it
// in place until it is freed.
struct ModuleState {
    std::mutex mutex;
    std::map<std::string, std::span<const platform::user::ModuleExport>> registered;
    std::list<LoadedModule> loaded;  // a list keeps each record's address stable: it is the HMODULE
};

// A function-local static, so the state is built on first use, whichever entry point runs first.
ModuleState& state() {
    static ModuleState instance;
    return instance;
}

// Reads the /proc/self/exe link; an empty path on failure makes candidatePaths skip both
// executable-relative places.
fs::path executableDirectory() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path{} : exe.parent_path();
}

// Where a shared library is looked for: beside the executable, then ../lib (the build layout),
// then beside this library (an installed tree keeps the libraries together, wherever its library
// folder is), then the system's own search through dlopen.
std::vector<fs::path> candidatePaths(const std::string& fileName) {
    const fs::path requested(fileName);
    const fs::path mapped =
        requested.parent_path() / platform::user::sharedLibraryName(requested.filename().string());
    // A name with a directory part is tried only there, e.g. "plugins/Transform.dll" gives just
    // "plugins/libTransform.so".
    if (requested.has_parent_path())
        return {mapped};
    const fs::path exeDir = executableDirectory();
    std::vector<fs::path> paths;
    if (!exeDir.empty()) {
        paths.push_back(exeDir / mapped);
        paths.push_back(exeDir.parent_path() / "lib" / mapped);
    }
    // The address of a function in this file locates the object this code is linked into.
    if (const fs::path own =
            common::folderOfObjectContaining(reinterpret_cast<const void*>(&executableDirectory));
        !own.empty())
        paths.push_back(own / mapped);
    // The bare file name comes last; dlopen applies the system search to it, and LoadLibraryA
    // skips its existence check for this entry.
    paths.push_back(mapped);
    return paths;
}

// Valid because std::list never moves its elements; the handle stops being known once FreeLibrary
// erases the record.
HMODULE handleOf(LoadedModule& module) {
    return reinterpret_cast<HMODULE>(&module);
}

// Linear search; a freed or never-issued handle gives null.
LoadedModule* recordOf(ModuleState& s, HMODULE handle) {
    for (auto& module : s.loaded)
        if (handleOf(module) == handle)
            return &module;
    return nullptr;
}

// Called with the state's lock held. A key already loaded gains a reference and keeps its first
// library handle; a new key starts a record at one reference.
HMODULE acquire(ModuleState& s, const std::string& key, void* library,
                std::span<const platform::user::ModuleExport> exports) {
    for (auto& module : s.loaded) {
        if (module.key == key) {
            ++module.references;
            if (library != nullptr)
                dlclose(library);  // dlopen counted it once more
            return handleOf(module);
        }
    }
    s.loaded.push_back(LoadedModule{key, library, exports, 1});
    return handleOf(s.loaded.back());
}

}  // namespace

namespace platform::user {

// "Transform.DLL" lower-cases its extension to ".dll", so base becomes "Transform" and the result
// is "libTransform.so"; a ".so" name passes unchanged, and any other extension is kept, e.g. "a.b"
// gives "liba.b.so".
std::string sharedLibraryName(const std::string& dllName) {
    std::string base = dllName;
    const auto dot = base.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : common::toLower(base.substr(dot));
    if (extension == ".so")
        return base;
    if (extension == ".dll")
        base.resize(dot);
    return "lib" + base + ".so";
}

void registerModule(const std::string& dllName, std::span<const ModuleExport> exports) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Assignment replaces any earlier table under that name; records already loaded keep their own
    // span.
    s.registered[common::toLower(dllName)] = exports;
}

void unregisterModule(const std::string& dllName) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.registered.erase(common::toLower(dllName));
}

ScopedModule::ScopedModule(std::string dllName, std::span<const ModuleExport> exports)
    : name_(std::move(dllName)) {
    registerModule(name_, exports);
}

ScopedModule::~ScopedModule() {
    unregisterModule(name_);
}

int loadedModuleCount() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.loaded.size());
}

}  // namespace platform::user

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Only the file-name part is compared, lower-cased, so "dir/Foo.DLL" finds a module registered
    // as "foo.dll", and a registration wins over any file.
    const std::string name = common::toLower(fs::path(fileName).filename().string());
    if (const auto found = s.registered.find(name); found != s.registered.end())
        return acquire(s, "inproc:" + name, nullptr, found->second);

    for (const fs::path& candidate : candidatePaths(fileName)) {
        // The bare-name candidate is found only through dlopen's own search, so it is not checked
        // with fs::exists against the working directory.
        const bool searched = !candidate.has_parent_path();
        std::error_code error;
        if (!searched && !fs::exists(candidate, error))
            continue;
        // RTLD_NOW makes an unresolved symbol fail the load here, and the loop then tries the next
        // candidate.
        void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            continue;
        // The canonical path lets two spellings of one file, say through a symlink, share one
        // record.
        const std::string key =
            searched ? candidate.string() : fs::weakly_canonical(candidate, error).string();
        return acquire(s, key, library, {});
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    LoadedModule* record = recordOf(s, module);
    // An unknown handle sets ERROR_INVALID_HANDLE; a null name with a known handle sets
    // ERROR_PROC_NOT_FOUND. Export names compare case-sensitively.
    if (record == nullptr || procName == nullptr) {
        SetLastError(record == nullptr ? ERROR_INVALID_HANDLE : ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (record->library != nullptr) {
        if (void* symbol = dlsym(record->library, procName))
            return reinterpret_cast<FARPROC>(symbol);
    } else {
        for (const auto& entry : record->exports)
            if (std::strcmp(entry.name, procName) == 0)
                return entry.address;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const auto found =
        std::ranges::find_if(s.loaded, [&](LoadedModule& m) { return handleOf(m) == module; });
    if (found == s.loaded.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only the last matching FreeLibrary closes the library and invalidates the handle; earlier
    // calls just succeed.
    if (--found->references == 0) {
        if (found->library != nullptr)
            dlclose(found->library);
        s.loaded.erase(found);
    }
    return TRUE;
}

// Only a null module is served. With a 10-byte buffer and a 12-character path, 9 characters and a
// null are written and 10 is returned with ERROR_INSUFFICIENT_BUFFER; a buffer of 13 or more
// returns 12.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    if (module != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::error_code error;
    const std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error || buffer == nullptr || size == 0) {
        SetLastError(error ? ERROR_FILE_NOT_FOUND : ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() + 1 > size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}
