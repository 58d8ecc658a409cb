/*
 * Builds the installer's paths and hardware id from strings alone, with no file-system access;
 * isPlainBaseName is the only check made.
 */
#include "installer/install_names.h"

namespace drovane {

std::optional<std::string> ownDirectory(std::string_view executablePath) {
    const auto separator = executablePath.find_last_of("\\/");
    if (separator == std::string_view::npos)
        return std::nullopt;
    return std::string(executablePath.substr(0, separator));
}

bool isPlainBaseName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/:") == std::string_view::npos;
}

std::string sourceInfPath(std::string_view directory, std::string_view baseName) {
    return std::string(directory) + "\\" + std::string(baseName) + ".inf";
}

std::string installedPath(std::string_view windowsDirectory, std::string_view baseName,
                          std::string_view extension) {
    return std::string(windowsDirectory) + "\\inf\\" + std::string(baseName) + "." +
           std::string(extension);
}

std::string hardwareIdOf(std::string_view vidPid) {
    const auto vendor = vidPid.substr(0, 4);
    // A value shorter than four characters becomes the whole vendor with an empty product, so "12"
    // yields USB\Vid_12&Pid_. Anything past eight characters is ignored.
    const auto product = vidPid.size() > 4 ? vidPid.substr(4, 4) : std::string_view{};
    return "USB\\Vid_" + std::string(vendor) + "&Pid_" + std::string(product);
}

std::string compiledNameOf(std::string installedInf) {
    // Names shorter than three characters come back unchanged.
    if (installedInf.size() >= 3) {
        installedInf[installedInf.size() - 3] = 'p';
        installedInf[installedInf.size() - 2] = 'n';
    }
    return installedInf;
}

}  // namespace drovane
