/*
 * readConfiguration gathers the Windows directory, the executable's folder and two SetupMP3.ini
 * values. runInstallation then deletes earlier copies of the INF and PNF and copies the source INF
 * in with SetupCopyOEMInfA. It renames the system-chosen names to the configured base name and
 * finally forces the driver onto a present device that carries the hardware id. Every failure goes
 * to discardErrorText and skips the steps that depend on it.
 */
#include "installer/installation.h"

#include <array>
#include <optional>
#include <string>

#include "installer/install_names.h"
#include "installer/present_device_check.h"
#include "installer/silent_errors.h"
#include "platform/setup/driver_update.h"
#include "platform/setup/inf_install.h"
#include "platform/setup/private_profile.h"
#include "platform/setup/windows_directory.h"
#include "platform/user/file_names.h"
#include "platform/user/messages.h"
#include "platform/user/modules.h"

namespace drovane {
namespace {

// These buffer sizes bound the accepted lengths: a Windows directory of 80 characters or more, or
// an executable path of 100 or more, ends the installation.
constexpr DWORD kWindowsDirectorySize = 80;
constexpr DWORD kExecutablePathSize = 100;
constexpr DWORD kProfileValueSize = 30;
constexpr DWORD kInstalledNameSize = 80;

constexpr const char* kProfileName = "SetupMP3.ini";
constexpr const char* kSection = "Drovane";

struct Configuration {
    std::string windowsDirectory;
    std::string ownDirectory;
    std::string vidPid;
    std::string baseName;
};

// A profile value, or nothing when it filled the buffer and so may have been cut: a cut name
// would install the wrong file.
std::optional<std::string> profileValue(const std::string& profile, const char* key,
                                        const char* fallback) {
    std::array<char, kProfileValueSize> value{};
    const DWORD length = GetPrivateProfileStringA(kSection, key, fallback, value.data(),
                                                  kProfileValueSize, profile.c_str());
    // GetPrivateProfileStringA returns size - 1 when it cuts a value, so with 30 bytes a length of
    // 29 is refused and values of up to 28 characters pass.
    if (length >= kProfileValueSize - 1)
        return std::nullopt;
    return std::string(value.data(), length);
}

// Step one: the folders and the configuration values. Nothing when a folder cannot be told or
// a value is unusable; the installation then touches no file.
std::optional<Configuration> readConfiguration() {
    std::array<char, kWindowsDirectorySize> windows{};
    const UINT windowsLength = GetWindowsDirectoryA(windows.data(), kWindowsDirectorySize);
    // When the directory does not fit, GetWindowsDirectoryA returns the size it needs, which
    // exceeds the buffer; that is why the upper bound is checked.
    if (windowsLength == 0 || windowsLength >= kWindowsDirectorySize) {
        discardErrorText(GetLastError());
        return std::nullopt;
    }
    std::array<char, kExecutablePathSize> executable{};
    const DWORD executableLength =
        GetModuleFileNameA(nullptr, executable.data(), kExecutablePathSize);
    if (executableLength == 0 || executableLength >= kExecutablePathSize) {
        discardErrorText(GetLastError());
        return std::nullopt;
    }
    auto directory = ownDirectory(std::string_view(executable.data(), executableLength));
    if (!directory)
        return std::nullopt;
    const std::string profile = std::string(windows.data(), windowsLength) + "\\" + kProfileName;
    // Missing keys fall back to these defaults, and the defaults go through the same length check.
    auto vidPid = profileValue(profile, "VIDPID", "00000000");
    auto baseName = profileValue(profile, "Bulk", "vt316");
    if (!vidPid || !baseName || !isPlainBaseName(*baseName))
        return std::nullopt;
    return Configuration{std::string(windows.data(), windowsLength), std::move(*directory),
                         std::move(*vidPid), std::move(*baseName)};
}

void deleteSilently(const std::string& path) {
    if (!DeleteFileA(path.c_str()))
        discardErrorText(GetLastError());
}

void renameSilently(const std::string& from, const std::string& to) {
    if (!MoveFileA(from.c_str(), to.c_str()))
        discardErrorText(GetLastError());
}

}  // namespace

void runInstallation(HWND owner) {
    const auto configuration = readConfiguration();
    if (!configuration)
        return;
    const auto& [windows, directory, vidPid, baseName] = *configuration;
    const std::string installedInf = installedPath(windows, baseName, "inf");
    const std::string installedPnf = installedPath(windows, baseName, "pnf");
    // MoveFileA does not replace an existing file, so copies under the target names are deleted
    // first. A failed delete, such as a missing file, is ignored.
    deleteSilently(installedInf);
    deleteSilently(installedPnf);

    const std::string sourceInf = sourceInfPath(directory, baseName);
    std::array<char, kInstalledNameSize> installed{};
    // On success, installed receives the destination name the system chose. The PNF beside it is
    // named by compiledNameOf, and both are then renamed to the configured base name.
    if (SetupCopyOEMInfA(sourceInf.c_str(), nullptr, SPOST_PATH, SP_COPY_NOOVERWRITE,
                         installed.data(), kInstalledNameSize, nullptr, nullptr)) {
        renameSilently(installed.data(), installedInf);
        renameSilently(compiledNameOf(installed.data()), installedPnf);
    } else {
        discardErrorText(GetLastError());
    }

    const std::string hardwareId = hardwareIdOf(vidPid);
    // The driver update reads the source INF itself, so a missing source ends the installation
    // here even after the copy steps above.
    if (GetFileAttributesA(sourceInf.c_str()) == INVALID_FILE_ATTRIBUTES) {
        discardErrorText(GetLastError());
        return;
    }
    if (!presentDeviceCarries(hardwareId))
        return;
    // INSTALLFLAG_FORCE installs the driver even when the device's current driver matches better.
    // rebootRequired is filled in but never read.
    BOOL rebootRequired = FALSE;
    if (!UpdateDriverForPlugAndPlayDevicesA(owner, hardwareId.c_str(), sourceInf.c_str(),
                                            INSTALLFLAG_FORCE, &rebootRequired))
        discardErrorText(GetLastError());
}

}  // namespace drovane
