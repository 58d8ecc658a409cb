/*
 * Checks module loading. DLL names map to shared library names, and modules registered in-process
 * with ScopedModule load by name in any case. One loaded module is shared with a reference count,
 * exports are found through GetProcAddress, and the registration ends with the ScopedModule. A
 * real shared library is also loaded from the build layout, and GetModuleFileNameA reports the
 * executable's path and cuts a long one.
 */
#include "platform/user/modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/user/messages.h"

using platform::user::ModuleExport;
using platform::user::ScopedModule;

namespace {

int inProcessAnswer() {
    return 7;
}

// Export table handed to ScopedModule: the name "Answer" resolves to inProcessAnswer, whose 7 the
// test checks through the returned pointer.
const ModuleExport kExports[] = {
    {"Answer", reinterpret_cast<FARPROC>(&inProcessAnswer)},
};

}  // namespace

TEST(Modules, DllNamesMapToSharedLibraries) {
    using platform::user::sharedLibraryName;
    // A ".dll" suffix in any case is dropped and "lib" and ".so" are added; a name with no suffix
    // gets both, and a name already in "lib*.so" form is left as is.
    EXPECT_EQ(sharedLibraryName("Transform.dll"), "libTransform.so");
    EXPECT_EQ(sharedLibraryName("progress.DLL"), "libprogress.so");
    EXPECT_EQ(sharedLibraryName("Velloc"), "libVelloc.so");
    EXPECT_EQ(sharedLibraryName("libx.so"), "libx.so");
}

TEST(Modules, RegisteredModuleLoadsByNameWhateverTheCase) {
    // Counted first so that the check does not depend on modules loaded by other tests.
    const int before = platform::user::loadedModuleCount();
    {
        ScopedModule module("progress.dll", kExports);
        const HMODULE first = LoadLibraryA("Progress.DLL");
        ASSERT_NE(first, nullptr);
        const HMODULE second = LoadLibraryA("progress.dll");
        EXPECT_EQ(first, second) << "an already-loaded module is shared";
        const auto answer = procAs<int (*)()>(GetProcAddress(first, "Answer"));
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer(), 7);
        EXPECT_EQ(GetProcAddress(first, "Missing"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
        EXPECT_TRUE(FreeLibrary(first));
        // Two loads took two references; after one free the module is still loaded.
        EXPECT_EQ(platform::user::loadedModuleCount(), before + 1) << "one reference remains";
        EXPECT_TRUE(FreeLibrary(second));
    }
    EXPECT_EQ(platform::user::loadedModuleCount(), before);
    // With the ScopedModule gone the name is no longer known, even in its original case.
    EXPECT_EQ(LoadLibraryA("progress.dll"), nullptr) << "the registration ended";
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, SharedLibraryIsFoundInTheBuildLayout) {
    // By the mapping above this loads libplatform_test_module.so, which exports TestModuleAnswer
    // returning 42.
    const HMODULE module = LoadLibraryA("platform_test_module.dll");
    ASSERT_NE(module, nullptr);
    const auto answer = procAs<int (*)()>(GetProcAddress(module, "TestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_TRUE(FreeLibrary(module));
    // Once the last reference is gone the handle is no longer valid, so freeing it again fails.
    EXPECT_FALSE(FreeLibrary(module)) << "a freed handle is no longer valid";
}

namespace {

TEST(ModuleFileName, IsTheExecutableAndACutPathSaysSo) {
    std::vector<char> buffer(MAX_PATH, '\0');
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), MAX_PATH);
    const std::string path(buffer.data());
    ASSERT_GT(length, 0u);
    EXPECT_EQ(length, path.size());
    // /proc/self/exe names the running executable, so the path must be the same file.
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));

    std::vector<char> small(6, '#');
    SetLastError(ERROR_SUCCESS);
    // With 6 characters the call fills the buffer with 5 characters of the path and a null,
    // returns the size 6 and sets ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small.data(), 6), 6u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small.data()), path.substr(0, 5));
}

}  // namespace
