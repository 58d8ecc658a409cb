/*
 * Implements the setup API call that installs an INF's driver on present devices. It checks the
 * arguments and flags, loads the INF through its host path, and requires a signature in the INF.
 * It then collects the present devices that carry the hardware id and finds the service the INF
 * names for that id. Last, it copies the INF into the inf directory and binds that service to each
 * matching device. Once both strings are known, every exit goes through finish, which logs the
 * result and sets the last error.
 */
#include "platform/setup/driver_update.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "platform/kernel/machine_boot.h"
#include "platform/kernel/present_devices.h"
#include "platform/setup/inf_file.h"
#include "platform/setup/inf_install.h"
#include "platform/setup/windows_directory.h"
#include "platform/user/devices.h"
#include "platform/user/file_names.h"
#include "platform/user/messages.h"

namespace {

// Only INSTALLFLAG_FORCE changes behaviour below; the other two are just accepted, and any bit
// outside the three fails with ERROR_INVALID_FLAGS.
constexpr DWORD kKnownFlags = INSTALLFLAG_FORCE | INSTALLFLAG_READONLY | INSTALLFLAG_NONINTERACTIVE;

// Appends the outcome of an update to the machine's setup log.
void logUpdate(const char* hardwareId, const char* infPath, DWORD error) {
    // The log is opened in append mode, so each call adds one line; a log that cannot be opened
    // writes nothing and leaves the result unchanged.
    std::ofstream log(platform::setup::setupLogPath(), std::ios::app);
    log << "Driver update for " << hardwareId << " from " << infPath << ": error " << error << "\n";
}

// Logs first, then sets the last error, and returns TRUE only for ERROR_SUCCESS, so callers see
// the same code the log records.
BOOL finish(const char* hardwareId, const char* infPath, DWORD error) {
    logUpdate(hardwareId, infPath, error);
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // namespace

namespace platform::setup {

std::filesystem::path setupLogPath() {
    return windowsDirectory() / "setupapi.log";
}

}  // namespace platform::setup

BOOL UpdateDriverForPlugAndPlayDevicesA(HWND, LPCSTR hardwareId, LPCSTR fullInfPath,
                                        DWORD installFlags, BOOL* rebootRequired) {
    using namespace platform;
    // Null strings cannot be logged, so this is the one failure that bypasses finish.
    if (hardwareId == nullptr || fullInfPath == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto fail = [&](DWORD error) { return finish(hardwareId, fullInfPath, error); };
    if ((installFlags & ~kKnownFlags) != 0)
        return fail(ERROR_INVALID_FLAGS);
    if (rebootRequired != nullptr)
        *rebootRequired = FALSE;
    const auto source = user::hostPath(fullInfPath);
    const auto inf = setup::InfFile::load(source);
    if (!inf)
        return fail(ERROR_FILE_NOT_FOUND);
    if (!inf->hasSignature())
        return fail(ERROR_WRONG_INF_STYLE);

    kernel::bootMachine();
    std::vector<kernel::PresentDevice> matching;
    for (auto& device : kernel::presentDevices())
        if (std::ranges::any_of(device.hardwareIds, [&](const std::string& id) {
                return common::equalsNoCase(id, hardwareId);
            }))
            matching.push_back(std::move(device));
    if (matching.empty())
        return fail(ERROR_NO_SUCH_DEVINST);
    const auto service = inf->serviceFor(hardwareId);
    if (!service)
        return fail(ERROR_NO_MORE_ITEMS);
    // Without FORCE, if each matching device already runs the service, nothing is done; for
    // example, two devices both bound to that service give ERROR_NO_MORE_ITEMS.
    if ((installFlags & INSTALLFLAG_FORCE) == 0 &&
        std::ranges::all_of(matching, [&](const kernel::PresentDevice& device) {
            return device.service == service;
        }))
        return fail(ERROR_NO_MORE_ITEMS);

    try {
        setup::installInf(source, setup::infDirectory());
    } catch (const std::system_error&) {
        // Any system_error from copying the INF is reported as ERROR_ACCESS_DENIED, and no device
        // is bound.
        return fail(ERROR_ACCESS_DENIED);
    }
    bool bound = false;
    for (const auto& device : matching)
        bound = NT_SUCCESS(kernel::bindDriver(device.name, *service)) || bound;
    if (!bound)
        return fail(user::device_errors::genFailure);
    return finish(hardwareId, fullInfPath, ERROR_SUCCESS);
}
