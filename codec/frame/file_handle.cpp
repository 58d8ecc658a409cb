#include "codec/frame/file_handle.h"

namespace transform {

long FileLength(std::FILE* file) {
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long length = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    return length;
}

long FileLength(const std::string& path) {
    const FileHandle file = OpenFile(path, "rb");
    return file ? FileLength(file.get()) : -1;
}

}  // namespace transform
