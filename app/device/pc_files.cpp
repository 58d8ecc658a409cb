#include "app/device/pc_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <system_error>
#include <vector>

namespace device {

namespace fs = std::filesystem;

namespace {

// How much data PendingFile::write lets gather before it starts writing it out.
constexpr std::uint64_t kWritebackBytes = 2u << 20;

}  // namespace

PendingFile::PendingFile(const fs::path& target, const std::string& suffix) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    pattern += suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    descriptor_ = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (descriptor_ >= 0)
        path_ = name.data();
}

PendingFile::~PendingFile() {
    close();
    if (!committed_ && !path_.empty()) {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
}

bool PendingFile::write(std::span<const std::uint8_t> bytes) {
    if (descriptor_ < 0)
        return false;
    while (!bytes.empty()) {
        const ssize_t count = ::write(descriptor_, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(count));
        written_ += static_cast<std::uint64_t>(count);
    }
    if (written_ - writebackFrom_ >= kWritebackBytes) {
        // Only a hint: close() flushes whatever this leaves.
        ::sync_file_range(descriptor_, static_cast<off_t>(writebackFrom_),
                          static_cast<off_t>(written_ - writebackFrom_), SYNC_FILE_RANGE_WRITE);
        writebackFrom_ = written_;
    }
    return true;
}

bool PendingFile::close() {
    if (descriptor_ < 0)
        return false;
    const bool flushed = ::fsync(descriptor_) == 0;
    const bool closed = ::close(descriptor_) == 0;
    descriptor_ = -1;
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
