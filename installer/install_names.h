// The names the installer builds from its configuration: its own folder, the INF paths and the
// hardware id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace drovane {

// The folder of the executable. A Windows build cuts the last 12 characters, the separator and
// "Drovane.exe"; here the executable's name may have any length, so the cut is at its last
// separator, which is the same cut for a 12-character "\name". Nothing for a bare name.
std::optional<std::string> ownDirectory(std::string_view executablePath);

// A "Bulk" value that names a file in the folder and nothing outside it: not empty, no
// separators or drive colon, not "." or "..".
bool isPlainBaseName(std::string_view name);

// "%s\\%s.inf" with the installer's folder and the base name.
std::string sourceInfPath(std::string_view directory, std::string_view baseName);
// "%s\\inf\\%s.<extension>" with the Windows directory and the base name.
std::string installedPath(std::string_view windowsDirectory, std::string_view baseName,
                          std::string_view extension);
// "USB\\Vid_%s&Pid_%s" with the first four and the next four characters of the VIDPID value.
std::string hardwareIdOf(std::string_view vidPid);
// The compiled form's name of an installed INF: the first two of the last three characters
// become "p" and "n" ("oem3.inf" -> "oem3.pnf").
std::string compiledNameOf(std::string installedInf);

}  // namespace drovane
