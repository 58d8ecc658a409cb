/*
 * Installs an INF into the inf folder and implements SetupCopyOEMInfA on top of that.
 * installedCopyOf finds an installed copy by comparing whole file contents. installInf either
 * renews that copy's compiled .pnf or commits the content under the lowest free oemN.inf and then
 * writes its .pnf. SetupCopyOEMInfA checks the source, predicts the name so the caller's buffer is
 * checked before anything is written, applies the copy styles and maps thrown errors to last-error
 * codes.
 */
#include "platform/setup/inf_install.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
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

// The message is the path and the code is whatever errno holds, so every caller sets errno first;
// SetupCopyOEMInfA reads ENOENT and ENOTDIR back from this code.
[[noreturn]] void fail(const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

using common::AtomicFile;

// Writes the bytes into a file about to be committed; throws, naming its target, when they do not
// fit.
void fill(AtomicFile& file, std::string_view bytes) {
    if (!file.valid() || !file.write(bytes)) {
        errno = file.error();
        fail(file.target());
    }
}

// Gives the file the name; false when Replace::no finds a file of that name.
bool commitAs(AtomicFile& file, const std::filesystem::path& name, AtomicFile::Replace replace) {
    if (file.commitAs(name, replace, AtomicFile::Durability::flushed))
        return true;
    // Only a refused replace under Replace::no comes back as false, which is how installInf's loop
    // learns that a number is taken and moves on.
    if (file.error() == EEXIST && replace == AtomicFile::Replace::no)
        return false;
    errno = file.error();
    fail(name);
}

// The .pnf is built from the text just read, with the source's path recorded as the original path.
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
    // A folder that cannot be listed sets error and leaves the list empty, so the result is then
    // nothing; the extension check ignores case, so "OEM1.INF" counts too.
    for (const auto& entry : std::filesystem::directory_iterator(infDirectory, error))
        if (common::equalsNoCase(entry.path().extension().string(), ".inf"))
            infs.push_back(entry.path());
    // Sorting decides which copy wins when two installed INFs hold the same bytes: the first in
    // path order.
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
    // An identical INF keeps its name; only its .pnf is rewritten, now recording this source's
    // path.
    if (const auto existing = installedCopyOf(source, infDirectory)) {
        const auto pnf = withExtension(*existing, ".pnf");
        AtomicFile compiled(pnf);
        fill(compiled, compiledForm(*content, source));
        commitAs(compiled, pnf, AtomicFile::Replace::yes);
        return {*existing, true};
    }
    // The content is written once; oem0.inf is only the first target, and the loop offers the same
    // written file to each number in turn.
    AtomicFile inf(infDirectory / "oem0.inf");
    fill(inf, *content);
    for (int number = 0;; ++number) {
        const auto name = infDirectory / ("oem" + std::to_string(number) + ".inf");
        const auto pnf = withExtension(name, ".pnf");
        std::error_code error;
        // A number is taken when its .pnf exists, even without an .inf, or when the commit finds
        // an .inf there. Example: with oem0.inf and oem1.pnf present, 0 fails the commit, 1 is
        // skipped, and the INF becomes oem2.inf.
        if (std::filesystem::exists(pnf, error) || !commitAs(inf, name, AtomicFile::Replace::no))
            continue;
        try {
            AtomicFile compiled(pnf);
            fill(compiled, compiledForm(*content, source));
            commitAs(compiled, pnf, AtomicFile::Replace::yes);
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
    // The media type must be SPOST_NONE, SPOST_PATH or SPOST_URL; the media location itself is
    // never read.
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
        // requiredSize is set whenever it is given, even when the name does not fit, and a null
        // buffer only asks for that size. The component pointer skips the folder part: for
        // "/r/windows/inf/oem3.inf" (23 characters, name 8) it is buffer + 15.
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
    // Uses the same rule as installInf's loop (an existing .inf or .pnf takes the number), so the
    // prediction holds unless another process installs in between.
    if (!expected) {
        int number = 0;
        std::error_code error;
        while (std::filesystem::exists(folder / ("oem" + std::to_string(number) + ".inf"), error) ||
               std::filesystem::exists(folder / ("oem" + std::to_string(number) + ".pnf"), error))
            ++number;
        expected = folder / ("oem" + std::to_string(number) + ".inf");
    }
    // Checked before the copy styles, so a buffer too small fails with ERROR_INSUFFICIENT_BUFFER
    // even where SP_COPY_NOOVERWRITE would apply.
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
        // ENOENT and ENOTDIR become ERROR_PATH_NOT_FOUND; any other system_error code becomes
        // ERROR_ACCESS_DENIED.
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
    // The source is deleted only after the install succeeded and its name was handed back.
    if ((copyStyle & SP_COPY_DELETESOURCE) != 0) {
        std::error_code ignored;
        std::filesystem::remove(source, ignored);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
