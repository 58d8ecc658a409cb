/*
 * Makes the private folder on construction and builds the file's path inside it. The file is
 * opened only through open, and its descriptor is closed in the destructor, before the folder
 * member is destroyed.
 */
#include "tools/tavroctl/mount/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>

namespace tavroctl::mount {

PrivateFile::PrivateFile(const std::string& name)
    : folder_("tavro-job"), path_(folder_.path() / name) {
    if (!folder_.valid())
        std::cerr << "tavroctl mount: " << folder_.problem() << std::endl;
}

PrivateFile::~PrivateFile() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

bool PrivateFile::open(bool create) {
    // A second open is refused while a descriptor is held.
    if (!valid() || descriptor_ >= 0)
        return false;
    // With create, O_EXCL makes the open fail on an existing file; mode 0600 gives access to the
    // owner only.
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    descriptor_ = ::open(path_.c_str(), flags, 0600);
    return descriptor_ >= 0;
}

}  // namespace tavroctl::mount
