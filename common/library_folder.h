// The folder of the shared library (or executable) that holds a given address: where a library
// finds the libraries installed beside it, whatever the install layout.
#pragma once

#include <dlfcn.h>

#include <filesystem>

namespace common {

// Empty when the address lies in no loaded object.
inline std::filesystem::path folderOfObjectContaining(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    return std::filesystem::path(info.dli_fname).parent_path();
}

}  // namespace common
