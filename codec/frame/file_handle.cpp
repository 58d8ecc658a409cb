/*
 * Small helpers over POSIX stat and C streams: whether a path is a directory, whether two paths
 * are one file by device and inode, and a file's length found by seeking to its end.
 */
#include "codec/frame/file_handle.h"

#include <sys/stat.h>

namespace transform {

bool IsDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool SameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

long FileLength(std::FILE* file) {
    // The current offset is saved before the seek to the end so it can be restored afterwards; a
    // failing ftell or seek gives -1.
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
