#include "platform/setup/inf_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "platform/setup/inf_file.h"
#include "platform/setup/windows_directory.h"
#include "platform/user/file_names.h"
#include "platform/user/messages.h"

namespace platform::setup {
namespace {

std::optional<std::string> readWhole(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in || in.bad())
        return std::nullopt;
    return text.str();
}

[[noreturn]] void fail(const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

// A hidden file in the folder with the bytes, flushed to disk; removed again unless kept.
class StagedFile {
public:
    StagedFile(const std::filesystem::path& folder, std::string_view bytes) {
        std::string pattern = (folder / ".staged-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            fail(folder);
        path_ = pattern;
        std::size_t written = 0;
        while (written < bytes.size()) {
            const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int error = errno;
                ::close(fd);
                std::filesystem::remove(path_);
                errno = error;
                fail(path_);
            }
            written += static_cast<std::size_t>(n);
        }
        ::fchmod(fd, 0644);
        if (::close(fd) != 0) {
            std::filesystem::remove(path_);
            fail(path_);
        }
    }
    ~StagedFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Gives the staged bytes the name unless a file of that name exists.
    bool linkAs(const std::filesystem::path& name) const {
        if (::link(path_.c_str(), name.c_str()) == 0)
            return true;
        if (errno != EEXIST)
            fail(name);
        return false;
    }
    // Gives the staged bytes the name, replacing a file of that name.
    void renameTo(const std::filesystem::path& name) {
        std::filesystem::rename(path_, name);
        path_.clear();
    }

private:
    std::filesystem::path path_;
};

std::string compiledForm(const std::string& text, const std::filesystem::path& source) {
    const auto bytes = InfFile::parse(text).compile(source.string());
    return std::string(bytes.begin(), bytes.end());
}

std::filesystem::path withExtension(std::filesystem::path path, const char* extension) {
    return path.replace_extension(extension);
}

}  // namespace

std::optional<std::filesystem::path> installedCopyOf(const std::filesystem::path& source,
                                                     const std::filesystem::path& infDirectory) {
    const auto content = readWhole(source);
    if (!content)
        return std::nullopt;
    std::error_code error;
    std::vector<std::filesystem::path> infs;
    for (const auto& entry : std::filesystem::directory_iterator(infDirectory, error))
        if (common::equalsNoCase(entry.path().extension().string(), ".inf"))
            infs.push_back(entry.path());
    std::ranges::sort(infs);
    for (const auto& path : infs)
        if (readWhole(path) == content)
            return path;
    return std::nullopt;
}

InstalledInf installInf(const std::filesystem::path& source,
                        const std::filesystem::path& infDirectory) {
    const auto content = readWhole(source);
    if (!content) {
        errno = ENOENT;
        fail(source);
    }
    std::filesystem::create_directories(infDirectory);
    if (const auto existing = installedCopyOf(source, infDirectory)) {
        StagedFile compiled(infDirectory, compiledForm(*content, source));
        compiled.renameTo(withExtension(*existing, ".pnf"));
        return {*existing, true};
    }
    StagedFile inf(infDirectory, *content);
    for (int number = 0;; ++number) {
        const auto name = infDirectory / ("oem" + std::to_string(number) + ".inf");
        const auto pnf = withExtension(name, ".pnf");
        std::error_code error;
        if (std::filesystem::exists(pnf, error) || !inf.linkAs(name))
            continue;
        try {
            StagedFile compiled(infDirectory, compiledForm(*content, source));
            compiled.renameTo(pnf);
        } catch (...) {
            std::filesystem::remove(name, error);
            throw;
        }
        return {name, false};
    }
}

}  // namespace platform::setup

BOOL SetupCopyOEMInfA(LPCSTR sourceInfFileName, LPCSTR, DWORD oemSourceMediaType, DWORD copyStyle,
                      LPSTR destinationInfFileName, DWORD destinationInfFileNameSize,
                      DWORD* requiredSize, LPSTR* destinationInfFileNameComponent) {
    using namespace platform::setup;
    if (sourceInfFileName == nullptr || oemSourceMediaType > SPOST_URL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto source = platform::user::hostPath(sourceInfFileName);
    const auto inf = InfFile::load(source);
    if (!inf) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (!inf->hasSignature()) {
        SetLastError(ERROR_WRONG_INF_STYLE);
        return FALSE;
    }
    const auto folder = infDirectory();
    const auto existing = installedCopyOf(source, folder);

    // Hands the installed name to the caller; false when the buffer cannot hold it.
    const auto returnName = [&](const std::filesystem::path& path) {
        const std::string name = path.string();
        if (requiredSize != nullptr)
            *requiredSize = static_cast<DWORD>(name.size() + 1);
        if (destinationInfFileName == nullptr)
            return true;
        if (name.size() + 1 > destinationInfFileNameSize)
            return false;
        std::memcpy(destinationInfFileName, name.c_str(), name.size() + 1);
        if (destinationInfFileNameComponent != nullptr)
            *destinationInfFileNameComponent =
                destinationInfFileName + (name.size() - path.filename().string().size());
        return true;
    };
    // The name the INF gets (for a new one the lowest number free now) must fit before copying.
    auto expected = existing;
    if (!expected) {
        int number = 0;
        std::error_code error;
        while (std::filesystem::exists(folder / ("oem" + std::to_string(number) + ".inf"), error) ||
               std::filesystem::exists(folder / ("oem" + std::to_string(number) + ".pnf"), error))
            ++number;
        expected = folder / ("oem" + std::to_string(number) + ".inf");
    }
    if (destinationInfFileName != nullptr &&
        expected->string().size() + 1 > destinationInfFileNameSize) {
        returnName(*expected);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (existing && (copyStyle & SP_COPY_NOOVERWRITE) != 0) {
        returnName(*existing);
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    if (!existing && (copyStyle & SP_COPY_REPLACEONLY) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    InstalledInf installed;
    try {
        installed = installInf(source, folder);
    } catch (const std::system_error& error) {
        SetLastError(error.code().value() == ENOENT || error.code().value() == ENOTDIR
                         ? ERROR_PATH_NOT_FOUND
                         : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!returnName(installed.path)) {
        // Another process took the expected number meanwhile and the longer name does not fit.
        if (!installed.alreadyInstalled) {
            std::error_code ignored;
            std::filesystem::remove(installed.path, ignored);
            std::filesystem::remove(std::filesystem::path(installed.path).replace_extension(".pnf"),
                                    ignored);
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if ((copyStyle & SP_COPY_DELETESOURCE) != 0) {
        std::error_code ignored;
        std::filesystem::remove(source, ignored);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
