// Owning handle of a C stream: every file the library opens is closed by its owner on every path.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace transform {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

inline FileHandle OpenFile(const std::string& path, const char* mode) {
    return FileHandle(std::fopen(path.c_str(), mode));
}

// True when path names a directory (following links).
bool IsDirectory(const std::string& path);

// True when both paths name one existing file: the same device and inode, so links and other
// spellings of a name count.
bool SameFile(const std::string& first, const std::string& second);

// The length of an open file in bytes, or -1 when it cannot be told. Leaves the position as it was.
long FileLength(std::FILE* file);

// The length of the file at path in bytes, or -1 when it cannot be opened.
long FileLength(const std::string& path);

}  // namespace transform
