#include "app/device/pc_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <vector>

namespace device {

namespace fs = std::filesystem;

PendingFile::PendingFile(const fs::path& target, const std::string& suffix) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    pattern += suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int descriptor = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (descriptor < 0)
        return;
    path_ = name.data();
    file_ = ::fdopen(descriptor, "wb");
    if (file_ == nullptr) {
        ::close(descriptor);
        fs::remove(path_);
        path_.clear();
    }
}

PendingFile::~PendingFile() {
    close();
    if (!committed_ && !path_.empty()) {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
}

bool PendingFile::write(std::span<const std::uint8_t> bytes) {
    return file_ != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

bool PendingFile::close() {
    if (file_ == nullptr)
        return false;
    const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return flushed && closed;
}

bool PendingFile::commit(const fs::path& target, Replace replace) {
    if (path_.empty() || committed_)
        return false;
    close();
    const unsigned flags = replace == Replace::yes ? 0u : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), flags) != 0)
        return false;
    committed_ = true;
    return true;
}

fs::path freeNameFor(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error)))
        return path;
    const fs::path stem = path.stem();
    const fs::path extension = path.extension();
    for (unsigned n = 2;; ++n) {
        fs::path candidate = path.parent_path() /
                             (stem.string() + " (" + std::to_string(n) + ")" + extension.string());
        if (!fs::exists(fs::symlink_status(candidate, error)))
            return candidate;
    }
}

JobFolder::JobFolder() {
    std::string pattern = (fs::temp_directory_path() / "tavro-job-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) != nullptr)
        path_ = name.data();
}

JobFolder::~JobFolder() {
    if (!path_.empty()) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

std::optional<std::uint64_t> pcFileLength(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return std::nullopt;
    std::error_code error;
    if (fs::is_directory(path, error))
        return std::nullopt;
    const auto length = file.tellg();
    if (length < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

bool isUsableFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

}  // namespace device
