// A file of the mount's own: it lies under its given name in a private temporary folder (the
// name is what a download sends), and goes with its folder when its owner does.
#pragma once

#include <filesystem>
#include <string>

#include "common/temporary_files.h"

namespace tavroctl::mount {

class PrivateFile {
public:
    explicit PrivateFile(const std::string& name);
    ~PrivateFile();
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    // The folder could be made; when it could not, the reason is on stderr.
    bool valid() const { return folder_.valid(); }
    const std::filesystem::path& path() const { return path_; }
    // Opens the file for reading and writing, creating an empty one when create is set; false
    // when it cannot.
    bool open(bool create);
    int descriptor() const { return descriptor_; }

private:
    common::TemporaryFolder folder_;
    std::filesystem::path path_;
    int descriptor_ = -1;
};

}  // namespace tavroctl::mount
